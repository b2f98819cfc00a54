// Large blocks of memory on huge pages. A block of 2 MB or more starts on a
// 2 MB boundary and asks the system for huge pages (Linux: madvise
// MADV_HUGEPAGE, over whole 2 MB pages), so that touching it for the first
// time costs one page fault per 2 MB instead of one per 4 KB; on this kind
// of machine a 4 KB fault costs several microseconds, and a run touches over
// 100 MB.
#pragma once

#include <cstddef>
#include <fstream>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rp {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

inline std::size_t large_alignment(std::size_t bytes) {
  return bytes >= kHugePage ? kHugePage : alignof(std::max_align_t);
}

inline void* allocate_large(std::size_t bytes) {
  const std::size_t align = large_alignment(bytes);
  void* p = ::operator new (bytes, std::align_val_t{align});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (align == kHugePage)
    madvise(p, (bytes + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  return p;
}

inline void release_large(void* p, std::size_t bytes) {
  ::operator delete (p, std::align_val_t{large_alignment(bytes)});
}

// A field of /proc/meminfo in bytes ("MemAvailable", "MemTotal"); 0 when the
// system does not tell.
inline std::size_t meminfo_bytes(const char* field) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::size_t kb = 0;
  std::string unit;
  while (in >> name >> kb) {
    std::getline(in, unit);
    if (name.size() == std::char_traits<char>::length(field) + 1 &&
        name.compare(0, name.size() - 1, field) == 0)
      return kb * 1024;
  }
  return 0;
}

// Allocator of std::vector for the large arrays of a run.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { release_large(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
};

}  // namespace rp
