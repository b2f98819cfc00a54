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
// The block is a large block (core/large_block.hpp), on huge pages.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/large_block.hpp"
#include "core/types.hpp"

namespace rp {

class WorkSpace {
 public:
  explicit WorkSpace(int work_size = kWorkSize)
      : size_(work_size),
        bytes_(static_cast<std::size_t>(work_size + 1) * sizeof(cplx)),
        base_(static_cast<unsigned char*>(allocate_large(bytes_))) {}
  ~WorkSpace() { release_large(base_, bytes_); }
  WorkSpace(const WorkSpace&) = delete;
  WorkSpace& operator=(const WorkSpace&) = delete;

  int size() const { return size_; }  // complex slots

  // A new block of work_size slots in place of the old one (contents lost).
  // Untouched slots cost no memory: a generous reservation is cheap.
  void resize(int work_size) {
    if (work_size == size_) return;
    const std::size_t bytes = static_cast<std::size_t>(work_size + 1) * sizeof(cplx);
    unsigned char* p = static_cast<unsigned char*>(allocate_large(bytes));
    release_large(base_, bytes_);
    base_ = p;
    bytes_ = bytes;
    size_ = work_size;
  }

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
  int size_;
  std::size_t bytes_;
  unsigned char* base_;
};

}  // namespace rp
