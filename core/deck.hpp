// The run parameters of the input deck, read by the driver and used by the
// rock physics and the plane-wave analysis.
#pragma once

#include <array>
#include <cstddef>

namespace rp {

inline constexpr int kMaxLayers = 2;
// Most cells a side the deck reader takes (the run refuses what memory cannot hold).
inline constexpr long long kMaxCellsASide = 2147483647;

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

}  // namespace rp
