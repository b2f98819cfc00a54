// The limits of the stiffness of horizontal layers (2-D Voigt form, 1 = x
// along the layers, 3 = y across them) at both ends of the band.
//
// High frequency: no fluid flows between the layers and friction locks the
// solids; each layer is the isotropic medium of its locked moduli (P, m,
// l = P - 2 m) and C is their Backus average:
//   C33 = <1/P>^-1, C13 = <l/P> C33, C11 = <P - l^2/P> + <l/P>^2 C33, C55 = <1/m>^-1.
// Low frequency: no friction; every partial stress across the layers,
// T = (T1, Tf, T3), conjugate to e = (u1y', w', u3y'), is uniform, with per
// layer T = C e + D e11 (C the 3 x 3 stiffness of the exact column, D =
// (l1 + d3, b1 + b2, l3 + d3) the partial stresses of a lateral strain) and
// the stress along the layers s11 = PL e11 + D.e (PL the locked P-wave
// modulus). With S = <C^-1> and g = <C^-1 D>, n0 = (1, 0, 1):
//   C33 = n0 S^-1 n0, C13 = n0 S^-1 g, C11 = <PL - D C^-1 D> + g S^-1 g.
#pragma once

#include <vector>

#include "support/exact_column.hpp"
#include "support/exact_shear.hpp"

namespace rp_test {

struct LayerStiffness {
  double c11 = 0, c13 = 0, c33 = 0, c55 = 0;
};

inline LayerStiffness locked_layer_stiffness(const std::vector<ColumnLayer>& layers) {
  long double h = 0, inv_p = 0, l_p = 0, p_l = 0, inv_m = 0;
  for (const ColumnLayer& l : layers) {
    const long double p = locked_modulus(l), m = locked_shear(l), lm = p - 2 * m;
    h += l.thickness;
    inv_p += l.thickness / p;
    l_p += l.thickness * lm / p;
    p_l += l.thickness * (p - lm * lm / p);
    inv_m += l.thickness / m;
  }
  const long double c33 = h / inv_p, lp = l_p / h;
  return {static_cast<double>(p_l / h + lp * lp * c33), static_cast<double>(lp * c33),
          static_cast<double>(c33), static_cast<double>(h / inv_m)};
}

inline LayerStiffness relaxed_layer_stiffness(const std::vector<ColumnLayer>& layers) {
  using namespace exact_detail;
  // x with A x = b for a 3 x 3 A
  auto solve3 = [](const M3& a, const real(&b)[3], real(&x)[3]) {
    std::vector<cplxl> m(9), r(3);
    for (int i = 0; i < 3; ++i) {
      r[static_cast<std::size_t>(i)] = b[i];
      for (int j = 0; j < 3; ++j) m[static_cast<std::size_t>(3 * i + j)] = a[i][j];
    }
    const std::vector<cplxl> s = solve_dense(m, r, 3);
    for (int i = 0; i < 3; ++i) x[i] = s[static_cast<std::size_t>(i)].real();
  };
  real h = 0, pl = 0, s[3][3] = {}, g[3] = {}, dcd = 0;
  for (const ColumnLayer& l : layers) {
    M3 c;
    stiffness(l, c);
    const real d[3] = {static_cast<real>(l.lambda1) + l.d3, static_cast<real>(l.b1) + l.b2,
                       static_cast<real>(l.lambda3) + l.d3};
    real cd[3];
    solve3(c, d, cd);
    for (int j = 0; j < 3; ++j) {
      const real unit[3] = {j == 0 ? 1.0L : 0.0L, j == 1 ? 1.0L : 0.0L, j == 2 ? 1.0L : 0.0L};
      real col[3];
      solve3(c, unit, col);
      for (int i = 0; i < 3; ++i) s[i][j] += l.thickness * col[i];
      g[j] += l.thickness * cd[j];
    }
    h += l.thickness;
    pl += l.thickness * static_cast<real>(locked_modulus(l));
    dcd += l.thickness * (d[0] * cd[0] + d[1] * cd[1] + d[2] * cd[2]);
  }
  for (auto& row : s)
    for (real& x : row) x /= h;
  for (real& x : g) x /= h;
  const real n0[3] = {1, 0, 1};
  real sn[3], sg[3];
  solve3(s, n0, sn);
  solve3(s, g, sg);
  LayerStiffness out;
  out.c33 = static_cast<double>(sn[0] + sn[2]);
  out.c13 = static_cast<double>(g[0] * sn[0] + g[1] * sn[1] + g[2] * sn[2]);
  out.c11 = static_cast<double>((pl - dcd) / h + g[0] * sg[0] + g[1] * sg[1] + g[2] * sg[2]);
  out.c55 = slipping_shear_series(layers);
  return out;
}

}  // namespace rp_test
