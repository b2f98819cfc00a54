// Replacement operator new / delete for the whole-run fuzz target.
//
// A run allocates its arrays once, sized for the largest grid: about 200 MB,
// most of it the solver work space. Fresh pages for every run cost far more
// than a small run itself (page faults, sanitizer shadow), so blocks of 1 MiB
// and more are kept after their delete and handed out again to the next
// request of the same size and alignment. Between uses a kept block is
// poisoned for AddressSanitizer, so a use after its delete is still reported.
// Smaller blocks go straight to malloc / aligned_alloc (and so through the
// sanitizer's own checks).
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) __asan_poison_memory_region((p), (n))
#define POOL_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#endif
#endif
#ifndef POOL_POISON
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr int kSlots = 32;

struct Slot {
  void* p;
  std::size_t size;
  std::size_t align;
  bool in_use;
};
Slot slots[kSlots];  // zero-initialised before any dynamic initialisation

void* raw_alloc(std::size_t n, std::size_t align) {
  if (align <= alignof(std::max_align_t)) return std::malloc(n ? n : 1);
  const std::size_t rounded = (n + align - 1) / align * align;
  return std::aligned_alloc(align, rounded ? rounded : align);
}

void* alloc(std::size_t n, std::size_t align) {
  if (n >= kLarge) {
    for (Slot& s : slots) {
      if (s.p && !s.in_use && s.size == n && s.align == align) {
        s.in_use = true;
        POOL_UNPOISON(s.p, n);
        return s.p;
      }
    }
  }
  void* p = raw_alloc(n, align);
  if (!p) throw std::bad_alloc();
  if (n >= kLarge) {
    for (Slot& s : slots) {
      if (!s.p) {
        s = Slot{p, n, align, true};
        break;
      }
    }
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  for (Slot& s : slots) {
    if (s.p == p) {
      s.in_use = false;
      POOL_POISON(p, s.size);
      return;
    }
  }
  std::free(p);
}

}  // namespace

// Every form is replaced, so that each block goes back to the allocator that
// gave it out.
void* operator new(std::size_t n) { return alloc(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n) { return alloc(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return alloc(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return alloc(n, alignof(std::max_align_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return alloc(n, static_cast<std::size_t>(a));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
