// The solver work space: one block of work_size complex slots that the
// ordering and the factorization also read as 4-byte integer slots. Complex
// slot t (1-based) covers integer slots 4t-3 .. 4t.
//
// The block is raw storage obtained from operator new, in which objects of
// implicit-lifetime types (int32_t, complex<double>) come into existence as
// they are used. When a region that held values of one type is to be used for
// the other type, reuse_as() starts the lifetime of the new objects there
// (keeping the bytes), so both views stay well defined.
//
// A large block starts on a 2 MB boundary and asks the system for huge pages
// (Linux: madvise MADV_HUGEPAGE), so that touching it for the first time
// costs a few hundred page faults instead of tens of thousands.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/types.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rp {

class WorkSpace {
 public:
  explicit WorkSpace(int work_size = kWorkSize)
      : size_(work_size),
        bytes_(static_cast<std::size_t>(work_size + 1) * sizeof(cplx)),
        align_(bytes_ >= 2 * kHugePage ? kHugePage : 64),
        base_(static_cast<unsigned char*>(::operator new(bytes_, std::align_val_t{align_}))) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (align_ == kHugePage) madvise(base_, bytes_ / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  }
  ~WorkSpace() { ::operator delete(base_, std::align_val_t{align_}); }
  WorkSpace(const WorkSpace&) = delete;
  WorkSpace& operator=(const WorkSpace&) = delete;

  int size() const { return size_; }  // complex slots

  // Complex view: cv()[t] is complex slot t, t = 1..size().
  cplx* cv() { return std::launder(reinterpret_cast<cplx*>(base_)); }
  // Integer view: iv()[s] is integer slot s, s = 1..4*size().
  std::int32_t* iv() { return std::launder(reinterpret_cast<std::int32_t*>(base_ + 12)); }

  // Start using complex slots first..last (1-based, inclusive) as complex
  // values, or integer slots first..last as integers, keeping their bytes.
  void reuse_as_complex(std::size_t first, std::size_t last) {
    if (last < first) return;
    unsigned char* p = base_ + first * sizeof(cplx);
    std::memmove(p, p, (last - first + 1) * sizeof(cplx));
  }
  void reuse_as_int(std::size_t first, std::size_t last) {
    if (last < first) return;
    unsigned char* p = base_ + 12 + first * sizeof(std::int32_t);
    std::memmove(p, p, (last - first + 1) * sizeof(std::int32_t));
  }

 private:
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  int size_;
  std::size_t bytes_;
  std::size_t align_;
  unsigned char* base_;
};

}  // namespace rp
