// What every layer uses: the complex type, per-cell arrays, 1-based vectors
// and the size of the solver work space.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "core/large_block.hpp"

namespace rp {

using cplx = std::complex<double>;

// Capacities, all fixed for the largest grid of 60 x 60 cells.
inline constexpr int kMaxCells = 60;        // cells per direction
inline constexpr int kWorkSize = 11102000;  // solver work space, complex slots

// Per-cell array indexed (j, k), j = 1..Cap along x, k = 1..Cap along y.
template <class T, int Cap = kMaxCells>
class Grid {
 public:
  T& operator()(int j, int k) { return v_[static_cast<std::size_t>((j - 1) + (k - 1) * Cap)]; }
  const T& operator()(int j, int k) const {
    return v_[static_cast<std::size_t>((j - 1) + (k - 1) * Cap)];
  }
  void fill(const T& x) { v_.fill(x); }
  static constexpr int capacity = Cap;

 private:
  std::array<T, static_cast<std::size_t>(Cap) * Cap> v_{};
};

using CellArray = Grid<double>;
using IntCellArray = Grid<std::int32_t>;
using CplxCellArray = Grid<cplx>;

// 1-based vector of fixed capacity: element 0 is unused, entries 1..cap.
template <class T>
class Vec1 {
 public:
  explicit Vec1(int cap) : v_(static_cast<std::size_t>(cap) + 1) {}
  T& operator()(int i) { return v_[static_cast<std::size_t>(i)]; }
  const T& operator()(int i) const { return v_[static_cast<std::size_t>(i)]; }
  T* p() { return v_.data(); }  // p()[i] is entry i
  const T* p() const { return v_.data(); }
  int capacity() const { return static_cast<int>(v_.size()) - 1; }

 private:
  std::vector<T, LargeAllocator<T>> v_;
};

}  // namespace rp
