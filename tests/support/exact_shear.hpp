// The exact shear modulus C55 of a column of horizontal layers in simple
// shear between a held bottom and a top plate bonded to both solids.
//
// The layers shear along x: each solid's displacement u = (u1x, u3x) depends
// on y alone. From the element's form, per layer
//   M u'' = i omega f (u1x - u3x) (1, -1),  M = [[m1, m13/2], [m13/2, m3]],
// with the partial shear stresses tau = M u' continuous across the layers.
// The fluid takes part through f12 only if it moves along the layers:
//   fluid held (w = 0, as between sealed walls one cell apart): f = f11;
//   fluid free (w = f12 (u1x - u3x) / f22, a sample wide against the
//   layers): f = f11 - f12^2 / f22.
// Per layer u = (1, 1)(a + b y) + g (c e^(-k y) + d e^(-k (t - y))), with
// g = M^-1 (1, -1) and k^2 = i omega f (g1 - g2): the locked motion, linear,
// and the relative slip, decaying from both ends (nothing overflows). The
// total stress tau1 + tau3 = b (m1 + m3 + m13) is the same in every layer;
// C55 = (tau1 + tau3) H / U for a top displacement U.
#pragma once

#include <complex>
#include <vector>

#include "support/exact_column.hpp"

namespace rp_test {

enum class ShearFluid { held, free };

namespace exact_detail {

struct ShearLayer {
  real t, m1, m3, m13, f;
};

inline ShearLayer shear_layer(const ColumnLayer& l, ShearFluid fluid) {
  const real f11 = l.f11, f12 = l.f12, f22 = l.f22;
  return {static_cast<real>(l.thickness), static_cast<real>(l.mu1), static_cast<real>(l.mu3),
          static_cast<real>(l.mu13), fluid == ShearFluid::held ? f11 : f11 - f12 * f12 / f22};
}

}  // namespace exact_detail

// The locked shear modulus of a layer: both solids moving together.
inline double locked_shear(const ColumnLayer& l) { return l.mu1 + l.mu3 + l.mu13; }

// The exact C55 (Pa) of the column at angular frequency omega.
inline std::complex<double> exact_shear_modulus(const std::vector<ColumnLayer>& layers,
                                                double omega, ShearFluid fluid) {
  using namespace exact_detail;
  const int nl = static_cast<int>(layers.size());
  const int n = 4 * nl;
  std::vector<cplxl> a(static_cast<std::size_t>(n) * n, cplxl(0)), rhs(n, cplxl(0));
  auto at = [&](int r, int c) -> cplxl& { return a[static_cast<std::size_t>(r) * n + c]; };
  // Per layer: value and stress rows of the four amplitudes (a, b, c, d) at
  // its bottom (y = 0) and top (y = t), for solid 1 (0) and solid 3 (1).
  struct Ends {
    cplxl val[2][2][4], tau[2][2][4];  // [end][solid][amplitude]
  };
  real height = 0;
  std::vector<Ends> ends(static_cast<std::size_t>(nl));
  for (int q = 0; q < nl; ++q) {
    const ShearLayer l = shear_layer(layers[static_cast<std::size_t>(q)], fluid);
    height += l.t;
    const real det = l.m1 * l.m3 - (l.m13 / 2) * (l.m13 / 2);
    const real g[2] = {(l.m3 + l.m13 / 2) / det, -(l.m1 + l.m13 / 2) / det};  // M^-1 (1, -1)
    const cplxl k = std::sqrt(cplxl(0, static_cast<real>(omega) * l.f * (g[0] - g[1])));
    const cplxl decay = std::exp(-k * l.t);
    const real me[2] = {l.m1 + l.m13 / 2, l.m3 + l.m13 / 2};  // M (1, 1)
    const real mg[2] = {1, -1};                               // M g
    Ends& e = ends[static_cast<std::size_t>(q)];
    for (int end = 0; end < 2; ++end) {
      const real y = end == 0 ? 0 : l.t;
      const cplxl ec = end == 0 ? cplxl(1) : decay, ed = end == 0 ? decay : cplxl(1);
      for (int s = 0; s < 2; ++s) {
        e.val[end][s][0] = 1;
        e.val[end][s][1] = y;
        e.val[end][s][2] = g[s] * ec;
        e.val[end][s][3] = g[s] * ed;
        e.tau[end][s][0] = 0;
        e.tau[end][s][1] = me[s];
        e.tau[end][s][2] = -k * mg[s] * ec;
        e.tau[end][s][3] = k * mg[s] * ed;
      }
    }
  }
  int row = 0;
  for (int s = 0; s < 2; ++s, ++row)  // held bottom
    for (int u = 0; u < 4; ++u) at(row, u) = ends[0].val[0][s][u];
  for (int q = 0; q + 1 < nl; ++q) {  // continuity of u and tau of each solid
    for (int s = 0; s < 2; ++s) {
      for (int u = 0; u < 4; ++u) {
        at(row, 4 * q + u) = ends[static_cast<std::size_t>(q)].val[1][s][u];
        at(row, 4 * (q + 1) + u) = -ends[static_cast<std::size_t>(q) + 1].val[0][s][u];
        at(row + 1, 4 * q + u) = ends[static_cast<std::size_t>(q)].tau[1][s][u];
        at(row + 1, 4 * (q + 1) + u) = -ends[static_cast<std::size_t>(q) + 1].tau[0][s][u];
      }
      row += 2;
    }
  }
  for (int s = 0; s < 2; ++s, ++row) {  // the top plate moved by U = H
    for (int u = 0; u < 4; ++u) at(row, 4 * (nl - 1) + u) = ends.back().val[1][s][u];
    rhs[row] = height;
  }
  const std::vector<cplxl> x = solve_dense(a, rhs, n);
  const ShearLayer l0 = shear_layer(layers[0], fluid);
  const cplxl stress = x[1] * (l0.m1 + l0.m3 + l0.m13);
  return {static_cast<double>(stress.real()), static_cast<double>(stress.imag())};
}

// The limits of C55: at high frequency the solids are locked in every layer
// (the series mean of the locked shear moduli); at low frequency they slip
// freely, each solid sheared through the column with M_k per layer:
// C55 = H (1, 1) (sum t_k M_k^-1)^-1 (1, 1).
inline double locked_shear_series(const std::vector<ColumnLayer>& layers) {
  double h = 0, s = 0;
  for (const ColumnLayer& l : layers) {
    h += l.thickness;
    s += l.thickness / locked_shear(l);
  }
  return h / s;
}

inline double slipping_shear_series(const std::vector<ColumnLayer>& layers) {
  double h = 0, s11 = 0, s12 = 0, s22 = 0;  // sum t M^-1
  for (const ColumnLayer& l : layers) {
    h += l.thickness;
    const double det = l.mu1 * l.mu3 - (l.mu13 / 2) * (l.mu13 / 2);
    s11 += l.thickness * l.mu3 / det;
    s12 -= l.thickness * (l.mu13 / 2) / det;
    s22 += l.thickness * l.mu1 / det;
  }
  const double det = s11 * s22 - s12 * s12;
  return h * (s22 - 2 * s12 + s11) / det;
}

}  // namespace rp_test
