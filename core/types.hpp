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

// Capacity of a default-made cell array, connectivity table and matrix
// before the deck is read (a run sizes its cell arrays, connectivity table,
// matrix and solution from the deck, once at start-up: Grid::size_for and the
// other size_for routines), and the row-by-row solver's fixed work space,
// which the programs keep for the grids they run row by row
// (driver/solver_choice.hpp, kRowByRowCells).
inline constexpr int kMaxCells = 60;        // cells per direction
inline constexpr int kWorkSize = 11102000;  // row-by-row work space, complex slots

// Per-cell array indexed (j, k), j = 1..stride along x, k = 1..rows along y;
// room for Cap x Cap cells when made by default, until sized.
template <class T, int Cap = kMaxCells>
class Grid {
 public:
  Grid() : Grid(Cap, Cap) {}
  // Room for nx x ny cells (none for 0 x 0), set to zero.
  Grid(int nx, int ny)
      : stride_(nx), rows_(ny), v_(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)) {}
  T& operator()(int j, int k) { return v_[at(j, k)]; }
  const T& operator()(int j, int k) const { return v_[at(j, k)]; }
  void fill(const T& x) { std::fill(v_.begin(), v_.end(), x); }
  // Room for exactly nx x ny cells; when the size changes, the entries are
  // set to zero in a block of that size.
  void size_for(int nx, int ny) {
    if (nx == stride_ && ny == rows_) return;
    std::vector<T, LargeAllocator<T>>(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny))
        .swap(v_);
    stride_ = nx;
    rows_ = ny;
  }
  int stride() const { return stride_; }
  int rows() const { return rows_; }

 private:
  std::size_t at(int j, int k) const {
    return static_cast<std::size_t>(j - 1) +
           static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(stride_);
  }
  int stride_, rows_;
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
  // Room for exactly cap entries; when the size changes, the entries are set
  // to zero in a block of that size.
  void size_exactly(int cap) {
    if (cap != capacity())
      std::vector<T, LargeAllocator<T>>(static_cast<std::size_t>(cap) + 1).swap(v_);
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
