// Shared records and fixed-capacity arrays of a run.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "core/large_block.hpp"

namespace rp {

using cplx = std::complex<double>;

// Capacities, all fixed for the largest grid of 60 x 60 cells.
inline constexpr int kMaxCells = 60;          // cells per direction
inline constexpr int kMaxLayers = 2;
inline constexpr int kMaxElements = kMaxCells * kMaxCells;
inline constexpr int kLocal = 20;             // local unknowns of an element
inline constexpr int kMaxUnknowns = 22204;    // (6*60+5)*60 + 5*60 + 4
inline constexpr int kMaxStored = 50 * kMaxUnknowns;  // 1,110,200 matrix entries
inline constexpr int kWorkSize = 11102000;    // solver work space, complex slots
inline constexpr int kPresCap = 160;          // pressure arrays, cells per direction

// Number of unknowns of an nx x ny grid.
constexpr int unknowns(int nx, int ny) { return (6 * nx + 5) * ny + 5 * nx + 4; }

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

// Per-layer value, indexed by layer number i = 1..2.
template <class T>
struct PerLayer {
  std::array<T, kMaxLayers> v{};
  T& operator()(int i) { return v[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(int i) const { return v[static_cast<std::size_t>(i - 1)]; }
};

// All run parameters of the input deck, stored exactly as read.
struct InputDeck {
  double freq = 0, freq_max = 0;
  int n_freq = 0;
  double domain_size = 0;
  int nx = 0, ny = 0, key_model = 0, model = 0, n_layers = 0;
  double h = 0;  // derived: domain_size / ny
  PerLayer<int> nl;
  PerLayer<double> akf, ro2, eta, ro1, ro3, phi_a, phi_layer, capa_1_0, capa_3_0, s3, rs1, rs3,
      coef_b13, ak_air, xmu_air, ak_s1, xmu_s1, ak_s3, xmu_s3;
};

// The eighteen per-cell coefficient arrays of the three-phase medium.
struct MaterialCoefficients {
  CellArray lambda1, lambda3, mu1, mu3, mu13, b1, b2, m, d3;  // elastic, Pa
  CellArray p11, p12, p13, p22, p23, p33;                      // mass, kg/m^3
  CellArray f11, f12, f22;                                     // friction, Pa s/m^2
};

// Phase fractions of one cell: bulk fractions of the two solids and their
// matrix fractions.
struct PhaseFractions {
  double phi1 = 0, phi3 = 0, s1 = 0, s3 = 0;
};

// Connectivity table: global number of local unknown l (1..20) of element e.
class XNod {
 public:
  std::int32_t& operator()(int e, int l) {
    return v_[static_cast<std::size_t>((e - 1) * kLocal + (l - 1))];
  }
  std::int32_t operator()(int e, int l) const {
    return v_[static_cast<std::size_t>((e - 1) * kLocal + (l - 1))];
  }

 private:
  std::array<std::int32_t, static_cast<std::size_t>(kMaxElements) * kLocal> v_{};
};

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

// Global matrix in compressed-row (Yale) storage, 1-based throughout.
struct YaleMatrix {
  int n = 0;
  Vec1<std::int32_t> ia{kMaxUnknowns + 1};
  Vec1<std::int32_t> ja{kMaxStored};
  Vec1<cplx> avec{kMaxStored};
  int stored() const { return ia(n + 1) - 1; }
};

// Ten plane-wave results of the last cell visited.
struct PlaneWaveResults {
  double vp1 = 0, vp2 = 0, vp3 = 0, vs1 = 0, vs2 = 0;
  double inv_qp1 = 0, inv_qp2 = 0, inv_qp3 = 0, inv_qs1 = 0, inv_qs2 = 0;  // 1000/Q
};

}  // namespace rp
