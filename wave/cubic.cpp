// Closed-form cubic roots, 3 x 3 eigenvalues and small complex inverses.
#include <cmath>

#include "core/complex_ops.hpp"
#include "wave/wave.hpp"

namespace rp {

namespace {
constexpr double kThird = 0.3333333333333333;
constexpr double kTwoPiThird = 2.0943951023931953;
}  // namespace

void cubeq2(cplx a, cplx b, cplx c, cplx d, cplx& x1, cplx& x2, cplx& x3) {
  // Reduce to the depressed cubic y^3 + p y + q = 0 with x = y - beta.
  const cplx beta = cdiv(b * kThird, a);
  const cplx ba = cdiv(b, a);
  const cplx p = cdiv(c, a) - (ba * ba) * kThird;
  const cplx beta3 = (beta * beta) * beta;
  const cplx q = beta3 * 2.0 - b * cdiv(c * kThird, a * a) + cdiv(d, a);

  const cplx p3 = p * kThird;
  const cplx q2 = q * 0.5;
  const cplx disc = std::sqrt((p3 * p3) * p3 + q2 * q2);
  // Always the + sign in front of the root; the cube roots of w are taken in
  // polar form, the principal one first, then turned by +120 and +240 degrees.
  const cplx w = disc - q2;
  const double r = std::pow(std::abs(w), kThird);
  const double theta = std::atan2(w.imag(), w.real()) * kThird;

  const double phi1 = theta;
  const double phi2 = phi1 + kTwoPiThird;
  const double phi3 = phi2 + kTwoPiThird;
  const double phi[3] = {phi1, phi2, phi3};
  cplx* x[3] = {&x1, &x2, &x3};
  for (int n = 0; n < 3; ++n) {
    const double cs = std::cos(phi[n]);
    const double sn = std::sin(phi[n]);
    const cplx u = cplx(cs, sn) * r;
    const cplx pv = (p * cplx(cs, -sn)) * kThird;
    *x[n] = u - cdiv(pv, cplx(r, 0.0)) - beta;
  }
}

void cautov(const CMat3& t, std::array<cplx, 3>& lambda) {
  // Characteristic polynomial lambda^3 + b lambda^2 + c lambda + d.
  const cplx b = -(t(1, 1) + t(2, 2) + t(3, 3));
  const cplx c = t(1, 1) * t(3, 3) - t(1, 3) * t(3, 1) + t(1, 1) * t(2, 2) - t(1, 2) * t(2, 1) +
                 t(2, 2) * t(3, 3) - t(2, 3) * t(3, 2);
  const cplx det = t(1, 1) * (t(2, 2) * t(3, 3) - t(2, 3) * t(3, 2)) -
                   t(1, 2) * (t(2, 1) * t(3, 3) - t(2, 3) * t(3, 1)) +
                   t(1, 3) * (t(2, 1) * t(3, 2) - t(2, 2) * t(3, 1));
  const cplx d = -det;
  cubeq2(cplx(1.0, 0.0), b, c, d, lambda[0], lambda[1], lambda[2]);
}

void c_invert(int n, CMat5& m) {
  // Bordering: the leading k x k block holds the inverse B of the original
  // leading block; row and column i = k + 1 are folded in one at a time.
  CVec<5> u, v;
  m(1, 1) = crecip(m(1, 1));
  for (int i = 2; i <= n; ++i) {
    const int k = i - 1;
    for (int r = 1; r <= k; ++r) {
      cplx sum(0.0, 0.0);
      for (int s = 1; s <= k; ++s) sum = sum + m(r, s) * m(s, i);
      u(r) = sum;
    }
    cplx sigma(0.0, 0.0);
    for (int s = 1; s <= k; ++s) sigma = sigma + m(i, s) * u(s);
    const cplx alpha = crecip(m(i, i) - sigma);
    m(i, i) = alpha;
    for (int r = 1; r <= k; ++r) m(r, i) = -(u(r) * alpha);
    for (int s = 1; s <= k; ++s) {
      cplx sum(0.0, 0.0);
      for (int r = 1; r <= k; ++r) sum = sum + m(i, r) * m(r, s);
      v(s) = sum;
    }
    for (int s = 1; s <= k; ++s) m(i, s) = -(v(s) * alpha);
    for (int r = 1; r <= k; ++r)
      for (int s = 1; s <= k; ++s) m(r, s) = m(r, s) - u(r) * m(i, s);
  }
}

}  // namespace rp
