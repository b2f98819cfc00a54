// Large blocks of memory on huge pages. A block of 2 MB or more starts on a
// 2 MB boundary and asks the system for huge pages (Linux: madvise
// MADV_HUGEPAGE, over whole 2 MB pages), so that touching it for the first
// time costs one page fault per 2 MB instead of one per 4 KB; on this kind
// of machine a 4 KB fault costs several microseconds, and a run touches over
// 100 MB.
//
// On Linux such a block is a mapping of its own, given back to the system
// when released. From the allocator's heap, 2 MB-aligned blocks that are
// allocated and released again and again (a solver's scratch in every run of
// a band) leave gaps that the next aligned request does not fit: the heap, and
// what the process holds, would grow with every run. Under AddressSanitizer
// the blocks stay with operator new, which it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

#if defined(__SANITIZE_ADDRESS__)
#define RP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RP_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__linux__) && !defined(RP_ADDRESS_SANITIZER)
#define RP_LARGE_BLOCKS_MAPPED 1
#endif

// Whole huge pages holding bytes.
inline std::size_t huge_pages_bytes(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A mapping of its own of whole huge pages holding bytes, starting on a 2 MB
// boundary, reading as zeros until written; asks for huge pages (madvise
// MADV_HUGEPAGE) or, with huge false, that they be left out
// (MADV_NOHUGEPAGE). Elsewhere than on Linux, zeroed memory from operator
// new. Throws std::bad_alloc when refused; give it back with unmap_large.
inline void* map_large(std::size_t bytes, bool huge = true) {
  const std::size_t len = huge_pages_bytes(bytes);
#if defined(__linux__)
  // one huge page more than the block, then the ends cut off at 2 MB
  // boundaries
  void* m =
      mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(m);
  const std::uintptr_t at = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = start + len + kHugePage;
  if (at > start) munmap(m, at - start);
  if (end > at + len) munmap(reinterpret_cast<void*>(at + len), end - (at + len));
  void* p = reinterpret_cast<void*>(at);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  madvise(p, len, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
  (void)huge;
#endif
  return p;
#else
  (void)huge;
  void* p = ::operator new (len, std::align_val_t{kHugePage});
  std::memset(p, 0, len);
  return p;
#endif
}

inline void unmap_large(void* p, std::size_t bytes) {
#if defined(__linux__)
  munmap(p, huge_pages_bytes(bytes));
#else
  (void)bytes;
  ::operator delete (p, std::align_val_t{kHugePage});
#endif
}

inline void* allocate_large(std::size_t bytes) {
  const std::size_t align = large_alignment(bytes);
#if defined(RP_LARGE_BLOCKS_MAPPED)
  if (align == kHugePage) return map_large(bytes);
#endif
  void* p = ::operator new (bytes, std::align_val_t{align});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (align == kHugePage) madvise(p, huge_pages_bytes(bytes), MADV_HUGEPAGE);
#endif
  return p;
}

inline void release_large(void* p, std::size_t bytes) {
#if defined(RP_LARGE_BLOCKS_MAPPED)
  if (large_alignment(bytes) == kHugePage) {
    unmap_large(p, bytes);
    return;
  }
#endif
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
