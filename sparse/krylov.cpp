#include "sparse/krylov.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rp {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Vec = std::vector<cplx>;  // 1-based: entry 0 unused

double norm2(const cplx* v, int n) {
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += std::norm(v[i]);
  return std::sqrt(s);
}

double norm_inf(const cplx* v, int n) {
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s = std::max(s, std::abs(v[i]));
  return s;
}

// r = b - A x
void residual(const SparseMatrixRef& a, const cplx* b, const cplx* x, Vec& r) {
  yale_multiply(a, x, r.data());
  for (int i = 1; i <= a.n; ++i) r[i] = b[i] - r[i];
}

// |R^-1|_2 of the k x k upper triangle R held by columns (h[j][i] = R(i, j)),
// by inverse iteration on R^H R from a vector of ones: an estimate from
// below that the iteration sharpens.
double inverse_norm(const std::vector<Vec>& h, int k) {
  if (k == 0) return 1.0;
  const std::size_t uk = static_cast<std::size_t>(k);
  Vec y(uk, cplx(1.0 / std::sqrt(static_cast<double>(k)), 0.0)), z(uk);
  double est = 0.0;
  for (int it = 0; it < 30; ++it) {
    // R^H z = y (R^H lower triangular), then R y = z
    for (std::size_t i = 0; i < uk; ++i) {
      cplx s = y[i];
      for (std::size_t j = 0; j < i; ++j) s -= std::conj(h[i][j]) * z[j];
      z[i] = s / std::conj(h[i][i]);
    }
    for (std::size_t i = uk; i-- > 0;) {
      cplx s = z[i];
      for (std::size_t j = i + 1; j < uk; ++j) s -= h[j][i] * y[j];
      y[i] = s / h[i][i];
    }
    double ny = 0.0;
    for (const cplx& v : y) ny += std::norm(v);
    ny = std::sqrt(ny);
    if (!std::isfinite(ny) || !(ny > 0.0)) return kInf;
    est = std::sqrt(ny);  // |(R^H R)^-1 y| for |y| = 1 tends to |R^-1|^2
    for (cplx& v : y) v /= ny;
  }
  return est;
}

}  // namespace

void yale_multiply(const SparseMatrixRef& a, const cplx* x, cplx* y) {
  for (int i = 1; i <= a.n; ++i) {
    cplx s(0.0, 0.0);
    for (int p = a.ia[i]; p < a.ia[i + 1]; ++p) s += a.avec[p] * x[a.ja[p]];
    y[i] = s;
  }
}

double relative_residual(const SparseMatrixRef& a, const cplx* b, const cplx* x) {
  Vec r(static_cast<std::size_t>(a.n) + 1);
  residual(a, b, x, r);
  const double bn = norm2(b, a.n);
  return bn > 0.0 ? norm2(r.data(), a.n) / bn : 0.0;
}

KrylovResult krylov_solve(const SparseMatrixRef& a, Solver& m, const cplx* b, cplx* x,
                          const KrylovOptions& opt) {
  const int n = a.n;
  const std::size_t len = static_cast<std::size_t>(n) + 1;
  KrylovResult res;
  res.error_bound = kInf;
  const double bnorm = norm2(b, n);
  if (bnorm == 0.0) {
    std::fill(x + 1, x + n + 1, cplx(0.0, 0.0));
    res.converged = true;
    res.error_bound = 0.0;
    return res;
  }
  auto solve = [&](const Vec& rhs, Vec& out) {
    ++res.solves;
    return m.solve(rhs.data(), out.data()).ok();
  };

  Vec r(len), w(len);
  residual(a, b, x, r);
  double beta = norm2(r.data(), n);
  if (!(beta <= bnorm)) {
    // a guess no better than none (or not finite): from zero
    std::fill(x + 1, x + n + 1, cplx(0.0, 0.0));
    std::copy(b + 1, b + n + 1, r.begin() + 1);
    beta = bnorm;
  }

  // Arnoldi on A M^-1 from r0 (v: the orthonormal basis, z: M^-1 v), the
  // Hessenberg matrix (by columns) reduced by Givens rotations as it grows;
  // g holds the rotated |r0| e1.
  const int mmax = std::max(1, opt.max_iterations);
  const std::size_t um = static_cast<std::size_t>(mmax);
  std::vector<Vec> v, z, h(um, Vec(um + 1));
  v.emplace_back(len);
  for (int i = 1; i <= n; ++i) v[0][i] = r[i] / beta;
  std::vector<double> cs(um);
  Vec sn(um), g(um + 1);
  g[0] = beta;
  int k = 0;
  double est = beta;
  while (k < mmax && est > opt.tolerance * bnorm) {
    const std::size_t uk = static_cast<std::size_t>(k);
    z.emplace_back(len);
    if (!solve(v[uk], z[uk])) return res;
    yale_multiply(a, z[uk].data(), w.data());
    Vec& hk = h[uk];
    // classical Gram-Schmidt, twice
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t j = 0; j <= uk; ++j) {
        const Vec& vj = v[j];
        cplx dot(0.0, 0.0);
        for (int i = 1; i <= n; ++i) dot += std::conj(vj[i]) * w[i];
        hk[j] += dot;
        for (int i = 1; i <= n; ++i) w[i] -= dot * vj[i];
      }
    }
    const double wn = norm2(w.data(), n);
    hk[uk + 1] = wn;
    // the earlier rotations on the new column, then its own
    for (std::size_t j = 0; j < uk; ++j) {
      const cplx x0 = hk[j], y0 = hk[j + 1];
      hk[j] = cs[j] * x0 + sn[j] * y0;
      hk[j + 1] = -std::conj(sn[j]) * x0 + cs[j] * y0;
    }
    const cplx p = hk[uk];
    const double q = wn;
    const double t = std::hypot(std::abs(p), q);
    if (std::abs(p) == 0.0) {
      cs[uk] = 0.0;
      sn[uk] = 1.0;
    } else {
      cs[uk] = std::abs(p) / t;
      sn[uk] = (p / std::abs(p)) * q / t;
    }
    hk[uk] = cs[uk] * p + sn[uk] * q;
    hk[uk + 1] = 0.0;
    g[uk + 1] = -std::conj(sn[uk]) * g[uk];
    g[uk] = cs[uk] * g[uk];
    est = std::abs(g[uk + 1]);
    ++k;
    if (wn == 0.0) break;  // the Krylov space holds the solution
    if (k < mmax && est > opt.tolerance * bnorm) {
      v.emplace_back(len);
      for (int i = 1; i <= n; ++i) v.back()[i] = w[i] / wn;
    }
  }
  res.iterations = k;
  res.converged = est <= opt.tolerance * bnorm;

  // x += Z y, with R y = g
  Vec y(static_cast<std::size_t>(k));
  for (std::size_t i = static_cast<std::size_t>(k); i-- > 0;) {
    cplx s = g[i];
    for (std::size_t j = i + 1; j < static_cast<std::size_t>(k); ++j) s -= h[j][i] * y[j];
    y[i] = s / h[i][i];
  }
  for (std::size_t j = 0; j < static_cast<std::size_t>(k); ++j)
    for (int i = 1; i <= n; ++i) x[i] += y[j] * z[j][i];
  res.amplification = inverse_norm(h, k);
  v.clear();
  z.clear();

  // The check: the correction from M, added; the bound on the iterate's error.
  residual(a, b, x, r);
  if (!solve(r, w)) return res;
  const double d = norm_inf(w.data(), n);
  for (int i = 1; i <= n; ++i) x[i] += w[i];
  residual(a, b, x, r);
  res.residual = norm2(r.data(), n) / bnorm;
  const double xn = norm_inf(x, n);
  res.correction = xn > 0.0 ? d / xn : kInf;
  res.error_bound = res.correction * res.amplification;
  return res;
}

}  // namespace rp
