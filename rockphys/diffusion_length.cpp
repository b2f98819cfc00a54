#include "rockphys/diffusion_length.hpp"

#include <algorithm>
#include <cmath>

namespace rp {

DiffusionLengths quasi_static_diffusion_lengths(double lambda1, double lambda3, double mu1,
                                                double mu3, double mu13, double b1, double b2,
                                                double m, double d3, double f11, double f12,
                                                double f22, double omega) {
  const double c11 = lambda1 + 2.0 * mu1, c13 = d3 + mu13, c33 = lambda3 + 2.0 * mu3;
  const double c12 = b1, c22 = m, c23 = b2;
  // F = B Fr B^T with B = [(1, 0, -1), (0, 1, 0)] (the relative motion of the
  // solids and the fluid) and Fr = [[f11, -f12], [-f12, f22]]; the nonzero mu
  // are the eigenvalues of Fr S, S = B^T C^-1 B, computed here from the
  // adjugate A of C: S = B^T A B / det C.
  const double a11 = c22 * c33 - c23 * c23, a22 = c11 * c33 - c13 * c13;
  const double a33 = c11 * c22 - c12 * c12;
  const double a12 = c13 * c23 - c12 * c33, a13 = c12 * c23 - c13 * c22;
  const double a23 = c12 * c13 - c11 * c23;
  const double det_c = c11 * a11 + c12 * a12 + c13 * a13;
  const double s_xx = ((a11 - 2.0 * a13) + a33) / det_c;
  const double s_xw = (a12 - a23) / det_c;
  const double s_ww = a22 / det_c;
  const double trace = (f11 * s_xx - 2.0 * f12 * s_xw) + f22 * s_ww;
  // det S = (n0^T C n0) / det C with n0 = (1, 0, 1), B's orthogonal
  // complement; this avoids the cancellation of s_xx s_ww - s_xw^2.
  const double locked = (c11 + c33) + 2.0 * c13;
  const double det = (f11 * f22 - f12 * f12) * (locked / det_c);
  const double disc = std::max(trace * trace - 4.0 * det, 0.0);

  DiffusionLengths d;
  d.mu[0] = 0.5 * (trace + std::sqrt(disc));
  d.mu[1] = d.mu[0] > 0.0 ? det / d.mu[0] : 0.0;  // the small root without cancellation
  for (int q = 0; q < 2; ++q) d.length[q] = std::sqrt(2.0 / (omega * d.mu[q]));
  d.min = d.length[0];
  return d;
}

DiffusionLengths quasi_static_diffusion_lengths(const MaterialCoefficients& mc, int j, int k,
                                                double omega) {
  return quasi_static_diffusion_lengths(
      mc.lambda1(j, k), mc.lambda3(j, k), mc.mu1(j, k), mc.mu3(j, k), mc.mu13(j, k), mc.b1(j, k),
      mc.b2(j, k), mc.m(j, k), mc.d3(j, k), mc.f11(j, k), mc.f12(j, k), mc.f22(j, k), omega);
}

}  // namespace rp
