// Integrals the physics tests share: an element matrix as a bilinear form,
// and the Kramers-Kronig dispersion integral of a modulus.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "fem/fem.hpp"

namespace rp_test {

// The bilinear form v^T A w of element matrix a (no conjugation); v and w
// hold the 20 local unknowns at 1..20.
inline rp::cplx element_form(const rp::LocalMatrix& a, const std::array<double, 21>& v,
                             const std::array<double, 21>& w) {
  rp::cplx s(0.0, 0.0);
  for (int r = 1; r <= rp::kLocal; ++r)
    for (int c = 1; c <= rp::kLocal; ++c)
      s += v[static_cast<std::size_t>(r)] * a(r, c) * w[static_cast<std::size_t>(c)];
  return s;
}

// Under e^{i w t}, Re M(w) = M(inf) - (2/pi) P int_0^inf w' Im M(w') / (w'^2 - w^2) dw'.
// With x = ln w' the kernel is K(x) = e^{2x} / (e^{2x} - w^2); subtracting
// Im M(w) leaves a smooth integrand, and P int K dx = ln|e^{2x} - w^2| / 2.
// The trapezoid rule on a uniform grid x (g = Im M there) is then spectrally
// accurate; the target w lies between the grid points. Returns the integral
// without the factor -2/pi.
inline double kk_integral(const std::vector<double>& x, const std::vector<double>& g, double w,
                          double g_at_w) {
  const double w2 = w * w;
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double e2 = std::exp(2.0 * x[i]);
    const double weight = (i == 0 || i + 1 == x.size()) ? 0.5 : 1.0;
    sum += weight * (g[i] - g_at_w) * e2 / (e2 - w2);
  }
  const double dx = x[1] - x[0];
  const double pv = 0.5 * (std::log(std::fabs(std::exp(2.0 * x.back()) - w2)) -
                           std::log(std::fabs(std::exp(2.0 * x.front()) - w2)));
  return sum * dx + g_at_w * pv;
}

}  // namespace rp_test
