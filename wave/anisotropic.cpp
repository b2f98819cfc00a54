/*
 * Solves the closed-form quadratic for rho v^2 at one angle, then turns each root into complex
 * velocity, phase velocity and Q.
 */
#include "wave/anisotropic.hpp"

#include <cmath>

#include "core/complex_ops.hpp"

namespace rp {

namespace {

AngleWave wave_of(cplx rho_v2, double rho) {
  AngleWave w;
  const cplx v2 = cdiv(rho_v2, cplx(rho, 0.0));
  w.v = csqrt(v2);
  // Inverts the real part of the slowness, which differs from Re(v): v = 2 + i gives 1/0.4 = 2.5,
  // not 2.
  w.velocity = 1.0 / crecip(w.v).real();
  // A lossless wave has zero imaginary part, so q is infinite and inv_q_1000 becomes 0.
  w.q = v2.real() / v2.imag();
  w.inv_q_1000 = 1000.0 / w.q;
  return w;
}

}  // namespace

AngleWaves angle_waves(cplx c11, cplx c13, cplx c33, cplx c55, double rho, double degrees) {
  const double t = degrees * (3.141592653589793 / 180.0);
  // sin and cos exact at the axes, so that 0 and 90 degrees are the pure modes
  const double s = degrees == 90.0 ? 1.0 : std::sin(t);
  const double c = degrees == 90.0 ? 0.0 : std::cos(t);
  const double s2 = s * s, c2 = c * c;
  const cplx a = (c33 - c55) * c2 - (c11 - c55) * s2;
  const cplx b = c13 + c55;
  const cplx root = csqrt(a * a + 4.0 * (b * b) * (s2 * c2));
  const cplx sum = c11 * s2 + c33 * c2 + c55;
  AngleWaves w;
  w.angle = degrees;
  // At 0 degrees with c33 = 10 and c55 = 4, sum is 14 and root 6, giving 10 for qP and 4 for qSV.
  w.qp = wave_of((sum + root) / 2.0, rho);
  w.qsv = wave_of((sum - root) / 2.0, rho);
  return w;
}

}  // namespace rp
