// The exact bonded-plate modulus of a column of horizontal layers.
//
// With rollers on sealed sides the bonded test of a layered column is one-
// dimensional: in each layer U = (u1y, w, u3y) obeys C U'' = i omega F U,
//   C = [[l1 + 2 m1, b1, d3 + m13], [b1, m, b2], [d3 + m13, b2, l3 + 2 m3]],
//   F = [[f11, -f12, -f11], [-f12, f22, f12], [-f11, f12, f11]]
// (the terms of the element's form with y-derivatives and y-components only;
// no inertia). U and the partial stresses T = C U' are continuous across the
// layers; the bottom is held (U = 0); at the top H the plate ties the solids
// (u1y = u3y), seals the fluid (w = 0) and carries 1 Pa: T1 + T3 = -1 Pa.
// The plate modulus is M = -(1 Pa) H / u1y(H).
//
// Per layer the solution is a sum of the modes of F s = mu C s: the locked
// motion s0 = (1, 0, 1) (mu = 0), linear in y, and two diffusive modes,
// kappa^2 = i omega mu, written as cosh(kappa (y - ym)) / cosh(kappa d / 2)
// and sinh(kappa (y - ym)) / sinh(kappa d / 2) about the layer's middle ym
// (d its thickness). At the layer's ends these are 1 and -1 or 1, with
// slopes kappa tanh(kappa d / 2) and kappa / tanh(kappa d / 2): nothing
// overflows at high frequency and nothing cancels at low frequency. The 6 L
// conditions are solved in extended precision (long double), by Gaussian
// elimination with partial pivoting.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/material.hpp"

namespace rp_test {

// One layer: thickness (m) and its twelve coefficients (Pa; friction Pa s/m^2).
struct ColumnLayer {
  double thickness = 0;
  double lambda1 = 0, lambda3 = 0, mu1 = 0, mu3 = 0, mu13 = 0, b1 = 0, b2 = 0, m = 0, d3 = 0;
  double f11 = 0, f12 = 0, f22 = 0;
};

// The layer with the coefficients of cell (j, k) of mc.
inline ColumnLayer column_layer(const rp::MaterialCoefficients& mc, int j, int k,
                                double thickness) {
  return {thickness,     mc.lambda1(j, k), mc.lambda3(j, k), mc.mu1(j, k), mc.mu3(j, k),
          mc.mu13(j, k), mc.b1(j, k),      mc.b2(j, k),      mc.m(j, k),   mc.d3(j, k),
          mc.f11(j, k),  mc.f12(j, k),     mc.f22(j, k)};
}

namespace exact_detail {

using real = long double;
using cplxl = std::complex<long double>;
using M3 = real[3][3];

// x with A x = rhs (A n x n, row-major; both overwritten), by Gaussian
// elimination with partial pivoting in extended precision.
inline std::vector<cplxl> solve_dense(std::vector<cplxl>& a, std::vector<cplxl>& rhs, int n) {
  auto at = [&](int r, int c) -> cplxl& { return a[static_cast<std::size_t>(r) * n + c]; };
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int r = k + 1; r < n; ++r)
      if (std::abs(at(r, k)) > std::abs(at(piv, k))) piv = r;
    if (at(piv, k) == cplxl(0)) throw std::runtime_error("exact solution: singular system");
    if (piv != k) {
      for (int c = 0; c < n; ++c) std::swap(at(k, c), at(piv, c));
      std::swap(rhs[k], rhs[piv]);
    }
    for (int r = k + 1; r < n; ++r) {
      const cplxl factor = at(r, k) / at(k, k);
      if (factor == cplxl(0)) continue;
      for (int c = k; c < n; ++c) at(r, c) -= factor * at(k, c);
      rhs[r] -= factor * rhs[k];
    }
  }
  std::vector<cplxl> x(n);
  for (int k = n - 1; k >= 0; --k) {
    cplxl s = rhs[k];
    for (int c = k + 1; c < n; ++c) s -= at(k, c) * x[c];
    x[k] = s / at(k, k);
  }
  return x;
}

inline void stiffness(const ColumnLayer& l, M3& c) {
  const real c11 = static_cast<real>(l.lambda1) + 2.0L * l.mu1;
  const real c13 = static_cast<real>(l.d3) + l.mu13;
  const real c33 = static_cast<real>(l.lambda3) + 2.0L * l.mu3;
  const real v[3][3] = {{c11, l.b1, c13}, {l.b1, l.m, l.b2}, {c13, l.b2, c33}};
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) c[r][s] = v[r][s];
}

inline void friction(const ColumnLayer& l, M3& f) {
  const real f11 = l.f11, f12 = l.f12, f22 = l.f22;
  const real v[3][3] = {{f11, -f12, -f11}, {-f12, f22, f12}, {-f11, f12, f11}};
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) f[r][s] = v[r][s];
}

// det of the matrix whose column q is column q of *a[q].
inline real det_columns(const M3* a[3]) {
  auto e = [&](int r, int q) { return (*a[q])[r][q]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace exact_detail

// The modes of one layer: the two nonzero roots of det(F - mu C) = 0
// (s/m^2, mu[0] >= mu[1]) and their vectors (largest component 1).
struct LayerModes {
  long double mu[2] = {0, 0};
  long double s[2][3] = {};
};

// det(F - mu C) = -mu (P1 - mu P2 + mu^2 det C) (det F = 0: F (1, 0, 1) = 0),
// P1 and P2 the sums of the determinants with one and two columns of C and
// the others of F; the null vector of F - mu C is the largest cross product
// of two of its rows.
inline LayerModes layer_modes(const ColumnLayer& l) {
  using namespace exact_detail;
  M3 c, f;
  stiffness(l, c);
  friction(l, f);
  real p1 = 0, p2 = 0, det_c = 0;
  for (int mask = 0; mask < 8; ++mask) {
    const M3* a[3];
    int from_c = 0;
    for (int q = 0; q < 3; ++q) {
      const bool is_c = (mask >> q) & 1;
      a[q] = is_c ? &c : &f;
      from_c += is_c;
    }
    const real d = det_columns(a);
    if (from_c == 1) p1 += d;
    if (from_c == 2) p2 += d;
    if (from_c == 3) det_c = d;
  }
  LayerModes out;
  const real disc = std::max(p2 * p2 - 4.0L * det_c * p1, 0.0L);
  out.mu[0] = (p2 + std::sqrt(disc)) / (2.0L * det_c);
  out.mu[1] = p1 / (det_c * out.mu[0]);
  for (int q = 0; q < 2; ++q) {
    real a[3][3];
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) a[r][s] = f[r][s] - out.mu[q] * c[r][s];
    real best[3] = {0, 0, 0}, best_norm = -1;
    for (auto [r0, r1] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
      const real x[3] = {a[r0][1] * a[r1][2] - a[r0][2] * a[r1][1],
                         a[r0][2] * a[r1][0] - a[r0][0] * a[r1][2],
                         a[r0][0] * a[r1][1] - a[r0][1] * a[r1][0]};
      const real norm = std::fabs(x[0]) + std::fabs(x[1]) + std::fabs(x[2]);
      if (norm > best_norm) {
        best_norm = norm;
        for (int r = 0; r < 3; ++r) best[r] = x[r];
      }
    }
    real big = best[0];
    for (int r = 1; r < 3; ++r)
      if (std::fabs(best[r]) > std::fabs(big)) big = best[r];
    for (int r = 0; r < 3; ++r) out.s[q][r] = best[r] / big;
  }
  return out;
}

// n0^T C n0, n0 = (1, 0, 1): the modulus of the solids moving together
// without flow.
inline double locked_modulus(const ColumnLayer& l) {
  return (static_cast<long double>(l.lambda1) + 2.0L * l.mu1) +
         (static_cast<long double>(l.lambda3) + 2.0L * l.mu3) +
         2.0L * (static_cast<long double>(l.d3) + l.mu13);
}

// The high-frequency limit: the thickness-weighted harmonic (series) mean of
// the locked moduli (no time for flow between the layers).
inline double series_modulus(const std::vector<ColumnLayer>& layers) {
  long double h = 0, compliance = 0;
  for (const ColumnLayer& l : layers) {
    h += l.thickness;
    compliance += l.thickness / static_cast<long double>(locked_modulus(l));
  }
  return static_cast<double>(h / compliance);
}

// The low-frequency limit n0^T <C^-1>^-1 n0, <> the thickness-weighted mean
// over the layers: the partial stresses are uniform (no friction at rest).
inline double relaxed_modulus(const std::vector<ColumnLayer>& layers) {
  using namespace exact_detail;
  real h = 0, s[3][3] = {};
  for (const ColumnLayer& l : layers) {
    M3 c;
    stiffness(l, c);
    const real adj[3][3] = {
        {c[1][1] * c[2][2] - c[1][2] * c[2][1], c[0][2] * c[2][1] - c[0][1] * c[2][2],
         c[0][1] * c[1][2] - c[0][2] * c[1][1]},
        {c[1][2] * c[2][0] - c[1][0] * c[2][2], c[0][0] * c[2][2] - c[0][2] * c[2][0],
         c[0][2] * c[1][0] - c[0][0] * c[1][2]},
        {c[1][0] * c[2][1] - c[1][1] * c[2][0], c[0][1] * c[2][0] - c[0][0] * c[2][1],
         c[0][0] * c[1][1] - c[0][1] * c[1][0]}};
    const real det = c[0][0] * adj[0][0] + c[0][1] * adj[1][0] + c[0][2] * adj[2][0];
    h += l.thickness;
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) s[r][q] += l.thickness * adj[r][q] / det;
  }
  for (auto& row : s)
    for (real& x : row) x /= h;
  // x = <C^-1>^-1 n0 solves <C^-1> x = n0; the modulus is n0^T x.
  const real n0[3] = {1, 0, 1};
  const real det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                   s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                   s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  real x[3];
  for (int q = 0; q < 3; ++q) {  // Cramer's rule
    real a[3][3];
    for (int r = 0; r < 3; ++r)
      for (int p = 0; p < 3; ++p) a[r][p] = p == q ? n0[r] : s[r][p];
    x[q] = (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
            a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
            a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])) /
           det;
  }
  return static_cast<double>(x[0] + x[2]);
}

// The plate's displacement u1y(H) (m) of the column at angular frequency
// omega > 0, layers listed bottom to top.
inline std::complex<long double> exact_column_top_displacement(
    const std::vector<ColumnLayer>& layers, double omega) {
  using namespace exact_detail;
  const int nl = static_cast<int>(layers.size());
  if (nl == 0) throw std::invalid_argument("exact column: no layers");
  const int n = 6 * nl;
  // Unknowns of layer l at 6 l: a, b (locked motion s0 (a + b xi), xi from -1
  // to 1 over the layer), then per diffusive mode q the even and odd parts.
  std::vector<cplxl> a(static_cast<std::size_t>(n) * n, cplxl(0)), rhs(n, cplxl(0));
  auto at = [&](int r, int c) -> cplxl& { return a[static_cast<std::size_t>(r) * n + c]; };

  // Stress rows are scaled by a length over a modulus so that every row is
  // a displacement.
  real h = 0, scale_mod = 0;
  for (const ColumnLayer& l : layers) {
    h += l.thickness;
    scale_mod = std::max(scale_mod, static_cast<real>(locked_modulus(l)));
  }
  const real stress_scale = h / scale_mod;

  // U and H T / scale at the bottom (end 0) or the top (end 1) of layer l, as
  // rows over the layer's six unknowns: val[i][u], der[i][u].
  struct Ends {
    cplxl val[2][3][6], der[2][3][6];
  };
  auto ends_of = [&](int li) {
    const ColumnLayer& l = layers[static_cast<std::size_t>(li)];
    M3 c;
    stiffness(l, c);
    const LayerModes md = layer_modes(l);
    const real d = l.thickness;
    const real s0[3] = {1, 0, 1};
    Ends e{};
    for (int end = 0; end < 2; ++end) {
      const real sign = end == 0 ? -1.0L : 1.0L;
      cplxl du[3][6] = {};  // dU/dy per unknown
      for (int r = 0; r < 3; ++r) {
        e.val[end][r][0] = s0[r];
        e.val[end][r][1] = sign * s0[r];
        du[r][1] = s0[r] * (2.0L / d);
      }
      for (int q = 0; q < 2; ++q) {
        const cplxl kappa = std::sqrt(cplxl(0.0L, static_cast<real>(omega) * md.mu[q]));
        const cplxl t = std::tanh(kappa * (d / 2.0L));
        for (int r = 0; r < 3; ++r) {
          e.val[end][r][2 + 2 * q] = md.s[q][r];
          e.val[end][r][3 + 2 * q] = sign * md.s[q][r];
          du[r][2 + 2 * q] = md.s[q][r] * (sign * kappa * t);
          du[r][3 + 2 * q] = md.s[q][r] * (kappa / t);
        }
      }
      for (int r = 0; r < 3; ++r)
        for (int u = 0; u < 6; ++u) {
          cplxl t(0);
          for (int p = 0; p < 3; ++p) t += c[r][p] * du[p][u];
          e.der[end][r][u] = t * stress_scale;
        }
    }
    return e;
  };

  std::vector<Ends> ends;
  for (int li = 0; li < nl; ++li) ends.push_back(ends_of(li));
  int row = 0;
  for (int r = 0; r < 3; ++r, ++row)  // bottom held
    for (int u = 0; u < 6; ++u) at(row, u) = ends[0].val[0][r][u];
  for (int li = 0; li + 1 < nl; ++li) {  // U and T continuous
    for (int r = 0; r < 3; ++r, ++row)
      for (int u = 0; u < 6; ++u) {
        at(row, 6 * li + u) = ends[li].val[1][r][u];
        at(row, 6 * (li + 1) + u) = -ends[li + 1].val[0][r][u];
      }
    for (int r = 0; r < 3; ++r, ++row)
      for (int u = 0; u < 6; ++u) {
        at(row, 6 * li + u) = ends[li].der[1][r][u];
        at(row, 6 * (li + 1) + u) = -ends[li + 1].der[0][r][u];
      }
  }
  const Ends& top = ends[nl - 1];
  const int base = 6 * (nl - 1);
  for (int u = 0; u < 6; ++u) {
    at(row, base + u) = top.val[1][1][u];                         // w = 0
    at(row + 1, base + u) = top.val[1][0][u] - top.val[1][2][u];  // u1y = u3y
    at(row + 2, base + u) = top.der[1][0][u] + top.der[1][2][u];  // T1 + T3 = -1 Pa
  }
  rhs[row + 2] = cplxl(-stress_scale);

  const std::vector<cplxl> x = exact_detail::solve_dense(a, rhs, n);
  cplxl u(0);
  for (int v = 0; v < 6; ++v) u += top.val[1][0][v] * x[base + v];
  return u;
}

// The exact plate modulus M = -(1 Pa) H / u1y(H) (Pa).
inline std::complex<double> exact_column_modulus(const std::vector<ColumnLayer>& layers,
                                                 double omega) {
  long double h = 0;
  for (const ColumnLayer& l : layers) h += l.thickness;
  const std::complex<long double> m = -h / exact_column_top_displacement(layers, omega);
  return {static_cast<double>(m.real()), static_cast<double>(m.imag())};
}

}  // namespace rp_test
