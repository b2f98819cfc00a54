// What every layer uses: the complex type, per-cell arrays, 1-based vectors
// and the size of the solver work space.
#pragma once

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "core/large_block.hpp"

namespace rp {

using cplx = std::complex<double>;

// Capacities of the arrays before the deck is read: a grid of up to 60 x 60
// cells runs in them as they are; a larger grid sizes them from the deck once
// at start-up (Grid::size_for and the other size_for routines).
inline constexpr int kMaxCells = 60;        // cells per direction
inline constexpr int kWorkSize = 11102000;  // solver work space, complex slots

// Per-cell array indexed (j, k), j = 1..stride along x, k = 1..rows along y;
// room for at least Cap x Cap cells.
template <class T, int Cap = kMaxCells>
class Grid {
 public:
  Grid() : v_(static_cast<std::size_t>(Cap) * Cap) {}
  T& operator()(int j, int k) { return v_[at(j, k)]; }
  const T& operator()(int j, int k) const { return v_[at(j, k)]; }
  void fill(const T& x) { std::fill(v_.begin(), v_.end(), x); }
  // Room for nx x ny cells (never less than Cap x Cap); when it grows, the
  // entries are set to zero.
  void size_for(int nx, int ny) {
    const int sx = nx > Cap ? nx : Cap, sy = ny > Cap ? ny : Cap;
    if (sx == stride_ && sy == rows_) return;
    stride_ = sx;
    rows_ = sy;
    v_.assign(static_cast<std::size_t>(sx) * static_cast<std::size_t>(sy), T{});
  }
  int stride() const { return stride_; }
  int rows() const { return rows_; }

 private:
  std::size_t at(int j, int k) const {
    return static_cast<std::size_t>(j - 1) +
           static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(stride_);
  }
  int stride_ = Cap, rows_ = Cap;
  std::vector<T, LargeAllocator<T>> v_;
};

using CellArray = Grid<double>;
using IntCellArray = Grid<std::int32_t>;
using CplxCellArray = Grid<cplx>;

// 1-based vector of fixed capacity: element 0 is unused, entries 1..cap.
template <class T>
class Vec1 {
 public:
  explicit Vec1(int cap) : v_(static_cast<std::size_t>(cap) + 1) {}
  // Room for at least cap entries; when it grows, the entries are set to zero.
  void size_for(int cap) {
    if (cap > capacity()) v_.assign(static_cast<std::size_t>(cap) + 1, T{});
  }
  T& operator()(int i) { return v_[static_cast<std::size_t>(i)]; }
  const T& operator()(int i) const { return v_[static_cast<std::size_t>(i)]; }
  T* p() { return v_.data(); }  // p()[i] is entry i
  const T* p() const { return v_.data(); }
  int capacity() const { return static_cast<int>(v_.size()) - 1; }

 private:
  std::vector<T, LargeAllocator<T>> v_;
};

}  // namespace rp
