// Compressional and shear eigenvalues of a cell in quad precision: the
// pencils straight from the coefficients, the cubic's roots polished from the
// closed-form ones, the shear quadratic solved without cancellation.
#include "wave/pencil.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace rp {

namespace {

// A floating type with a 113-bit significand.
#if defined(__SIZEOF_FLOAT128__)
using qreal = __float128;
#elif LDBL_MANT_DIG >= 113
using qreal = long double;
#else
#error "the plane-wave analysis needs a 113-bit floating type (__float128 or a quad long double)"
#endif

struct qcplx {
  qreal re = 0, im = 0;
};

qcplx operator+(qcplx a, qcplx b) { return {a.re + b.re, a.im + b.im}; }
qcplx operator-(qcplx a, qcplx b) { return {a.re - b.re, a.im - b.im}; }
qcplx operator*(qcplx a, qcplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
qcplx operator*(qreal s, qcplx a) { return {s * a.re, s * a.im}; }
qcplx operator/(qcplx a, qreal s) { return {a.re / s, a.im / s}; }

qreal qfabs(qreal x) { return x < 0 ? -x : x; }

// a/b, dividing by the larger component of b first.
qcplx operator/(qcplx a, qcplx b) {
  if (qfabs(b.im) > qfabs(b.re)) {
    const qreal rho = b.re / b.im;
    const qreal delta = b.re * rho + b.im;
    return {(a.re * rho + a.im) / delta, (a.im * rho - a.re) / delta};
  }
  const qreal rho = b.im / b.re;
  const qreal delta = b.re + b.im * rho;
  return {(a.re + a.im * rho) / delta, (a.im - a.re * rho) / delta};
}

// |re| + |im|: a norm for step sizes and distances.
qreal norm1(qcplx z) { return qfabs(z.re) + qfabs(z.im); }

bool finite(qreal x) { return x - x == 0; }
bool finite(qcplx z) { return finite(z.re) && finite(z.im); }

bool finite_double(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

qcplx to_quad(cplx z) { return {z.real(), z.imag()}; }
cplx to_double(qcplx z) { return {static_cast<double>(z.re), static_cast<double>(z.im)}; }

// Square root of x >= 0: the double root refined by two Newton steps, after
// scaling x into the range of double by powers of 4.
qreal qsqrt(qreal x) {
  if (!(x > 0) || !finite(x)) return x == 0 ? x : (x - x) / (x - x);
  const qreal big = 0x1p+600, small = 0x1p-600;
  qreal scale = 1;
  while (x > 0x1p+900) {
    x *= small;
    scale *= 0x1p+300;
  }
  while (x < 0x1p-900) {
    x *= big;
    scale *= 0x1p-300;
  }
  qreal s = std::sqrt(static_cast<double>(x));
  s = (s + x / s) * 0.5;
  s = (s + x / s) * 0.5;
  return s * scale;
}

// Principal square root (real part >= 0; on the negative real axis the sign
// of the imaginary zero chooses the half-plane, as for std::sqrt).
qcplx qcsqrt(qcplx z) {
  if (z.re == 0 && z.im == 0) return {0, z.im};
  const qreal r = qsqrt(z.re * z.re + z.im * z.im);
  if (z.re >= 0) {
    const qreal t = qsqrt((r + z.re) * 0.5);
    return {t, z.im / (t + t)};
  }
  const qreal t = qsqrt((r - z.re) * 0.5);
  const bool negative = z.im < 0 || (z.im == 0 && std::signbit(static_cast<double>(z.im)));
  return {qfabs(z.im) / (t + t), negative ? -t : t};
}

// The compressional pencil of a cell in the coordinates (solid 1 and solid 3
// moving together, fluid, solid 3), 0-based: u = (y0, y1, y0 + y2) in terms
// of (solid 1, fluid, solid 3). Friction acts only on the relative motions,
// so its matrix F (A = P - i F / omega) has the null vector (1, 0, 1); in
// these coordinates F's first row and column are exact zeros and the 1/omega
// parts of the characteristic polynomial never cancel. The congruence keeps
// the eigenvalues.
struct Pencil3 {
  qreal e[3][3];
  qcplx a[3][3];
};

void compressional_pencil(const MaterialCoefficients& mc, int j, int k, double omega, Pencil3& p) {
  const qreal mu1 = mc.mu1(j, k), mu3 = mc.mu3(j, k);
  const qreal e11 = mu1 + mu1 + qreal(mc.lambda1(j, k));
  const qreal e44 = mu3 + mu3 + qreal(mc.lambda3(j, k));
  const qreal e14 = qreal(mc.mu13(j, k)) + qreal(mc.d3(j, k));
  const qreal b1 = mc.b1(j, k), b2 = mc.b2(j, k);
  p.e[0][0] = e11 + (e14 + e14) + e44;
  p.e[0][1] = p.e[1][0] = b1 + b2;
  p.e[0][2] = p.e[2][0] = e14 + e44;
  p.e[1][1] = mc.m(j, k);
  p.e[1][2] = p.e[2][1] = b2;
  p.e[2][2] = e44;

  const qreal p13 = mc.p13(j, k), p23 = mc.p23(j, k), p33 = mc.p33(j, k);
  const qreal w = omega;
  const qreal f11 = qreal(mc.f11(j, k)) / w;
  const qreal f12 = qreal(mc.f12(j, k)) / w;
  const qreal f22 = qreal(mc.f22(j, k)) / w;
  p.a[0][0] = {qreal(mc.p11(j, k)) + (p13 + p13) + p33, 0};
  p.a[0][1] = p.a[1][0] = {qreal(mc.p12(j, k)) + p23, 0};
  p.a[0][2] = p.a[2][0] = {p13 + p33, 0};
  p.a[1][1] = {mc.p22(j, k), -f22};
  p.a[1][2] = p.a[2][1] = {p23, -f12};
  p.a[2][2] = {p33, -f11};
}

// Characteristic polynomial z^3 + c[2] z^2 + c[1] z + c[0] of T = E^-1 A
// (c[3] = 1), with E^-1 = adj(E) / det(E).
void char_coefficients(const Pencil3& p, qcplx c[4]) {
  const qreal(&e)[3][3] = p.e;
  qreal adj[3][3];
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) {
      // Cofactor of e(q, r): rows other than q, columns other than r.
      const int r1 = q == 0 ? 1 : 0, r2 = q == 2 ? 1 : 2;
      const int c1 = r == 0 ? 1 : 0, c2 = r == 2 ? 1 : 2;
      const qreal minor = e[r1][c1] * e[r2][c2] - e[r1][c2] * e[r2][c1];
      adj[r][q] = (q + r) % 2 == 0 ? minor : -minor;
    }
  const qreal inv_det = 1 / (e[0][0] * adj[0][0] + e[0][1] * adj[1][0] + e[0][2] * adj[2][0]);
  qcplx t[3][3];
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q)
      t[r][q] = inv_det * (adj[r][0] * p.a[0][q] + adj[r][1] * p.a[1][q] + adj[r][2] * p.a[2][q]);
  c[3] = {1, 0};
  c[2] = qcplx{} - (t[0][0] + t[1][1] + t[2][2]);
  c[1] = (t[0][0] * t[2][2] - t[0][2] * t[2][0]) + (t[0][0] * t[1][1] - t[0][1] * t[1][0]) +
         (t[1][1] * t[2][2] - t[1][2] * t[2][1]);
  c[0] = qcplx{} - (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                    t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                    t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]));
}

qcplx horner(const qcplx c[4], qcplx z) { return ((z + c[2]) * z + c[1]) * z + c[0]; }

// Weierstrass (Durand-Kerner) iteration on all three roots at once, from the
// closed-form roots: quadratic convergence to simple roots, at most kSteps
// sweeps. A root stops once its step is below kStep of itself (the next one
// would be of the order of its square).
constexpr int kSteps = 60;
constexpr double kStep = 1e-25;

void polish(const qcplx c[4], qcplx z[3]) {
  bool done[3] = {false, false, false};
  for (int it = 0; it < kSteps && !(done[0] && done[1] && done[2]); ++it) {
    for (int i = 0; i < 3; ++i) {
      if (done[i]) continue;
      const qcplx den = (z[i] - z[(i + 1) % 3]) * (z[i] - z[(i + 2) % 3]);
      const qcplx dz = horner(c, z[i]) / den;
      z[i] = z[i] - dz;
      // A root whose step is below kStep of itself, or not a number, moves no more.
      done[i] = !(norm1(dz) > kStep * norm1(z[i]));
    }
  }
}

// Puts the roots back into the slots of the closed-form roots they lie
// nearest to, as a whole: the permutation with the least total distance.
void keep_slots(const std::array<cplx, 3>& closed, std::array<cplx, 3>& z) {
  static constexpr std::size_t kPerm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                              {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::size_t best = 0;
  double best_sum = 0;
  for (std::size_t p = 0; p < 6; ++p) {
    double sum = 0;
    for (std::size_t i = 0; i < 3; ++i) sum += std::abs(z[kPerm[p][i]] - closed[i]);
    if (p == 0 || sum < best_sum) {
      best = p;
      best_sum = sum;
    }
  }
  const std::array<cplx, 3> old = z;
  for (std::size_t i = 0; i < 3; ++i) z[i] = old[kPerm[best][i]];
}

}  // namespace

void compressional_eigenvalues(const MaterialCoefficients& mc, int j, int k, double omega,
                               std::array<cplx, 3>& lam) {
  for (const cplx& x : lam)
    if (!finite_double(x)) return;
  Pencil3 p;
  compressional_pencil(mc, j, k, omega, p);
  qcplx c[4];
  char_coefficients(p, c);
  for (const qcplx& x : c)
    if (!finite(x)) return;
  qcplx z[3] = {to_quad(lam[0]), to_quad(lam[1]), to_quad(lam[2])};
  polish(c, z);
  std::array<cplx, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = to_double(z[i]);
    if (!finite_double(out[i])) return;
  }
  keep_slots(lam, out);
  lam = out;
}

bool shear_eigenvalues(const MaterialCoefficients& mc, int j, int k, double omega, cplx& la,
                       cplx& lb) {
  // The same coordinates as the compressional pencil: (both solids
  // together, solid 3), the fluid condensed out. Both quotients by the fluid
  // term stay bounded as omega -> 0, and so does every entry but the last.
  Pencil3 p;
  compressional_pencil(mc, j, k, omega, p);
  const qcplx(&a)[3][3] = p.a;
  const qcplx s00 = a[0][0] - (a[0][1] * a[0][1]) / a[1][1];
  const qcplx s01 = a[0][2] - (a[0][1] * a[1][2]) / a[1][1];
  const qcplx s11 = a[2][2] - (a[1][2] * a[1][2]) / a[1][1];
  const qreal mu1 = mc.mu1(j, k), mu3 = mc.mu3(j, k), h = qreal(mc.mu13(j, k)) * 0.5;
  const qreal e00 = mu1 + (h + h) + mu3, e01 = h + mu3, e11 = mu3;
  const qreal det_e = e00 * e11 - e01 * e01;
  // Trace and determinant of E^-1 A on the shear block.
  const qcplx tr = (e11 * s00 - (e01 + e01) * s01 + e00 * s11) / det_e;
  const qcplx det = (s00 * s11 - s01 * s01) / det_e;
  const qcplx d = qcsqrt(tr * tr - qreal(4) * det);
  // The larger of (tr +- D)/2 directly, the smaller as det over it.
  const qcplx plus = tr + d, minus = tr - d;
  qcplx qa, qb;
  if (norm1(plus) >= norm1(minus)) {
    qa = qreal(0.5) * plus;
    qb = det / qa;
  } else {
    qb = qreal(0.5) * minus;
    qa = det / qb;
  }
  const cplx da = to_double(qa), db = to_double(qb);
  if (!finite_double(da) || !finite_double(db)) return false;
  la = da;
  lb = db;
  return true;
}

}  // namespace rp
