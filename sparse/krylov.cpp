#include "sparse/krylov.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rp {

namespace {

using Vec = std::vector<cplx>;  // 1-based: entry 0 unused

double norm2(const Vec& v) {
  double s = 0.0;
  for (std::size_t i = 1; i < v.size(); ++i) s += std::norm(v[i]);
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

bool solve_with(Solver& m, const Vec& rhs, Vec& out, int& solves) {
  ++solves;
  return m.solve(rhs.data(), out.data()).ok();
}

// |R^-1|_2 of the k x k upper triangle R held by columns in h (h[j][i] =
// R(i, j)), by inverse iteration on R^H R from a vector of ones: a lower
// estimate that the iteration makes sharp.
double inverse_norm(const std::vector<std::vector<cplx>>& h, int k) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (k == 0) return 1.0;
  const std::size_t uk = static_cast<std::size_t>(k);
  std::vector<cplx> y(uk, cplx(1.0, 0.0)), z(uk);
  double est = 0.0;
  for (int it = 0; it < 30; ++it) {
    // R^H z = y (R^H lower triangular), then R y = z
    for (std::size_t i = 0; i < uk; ++i) {
      cplx s = y[i];
      for (std::size_t j = 0; j < i; ++j) s -= std::conj(h[i][j]) * z[j];
      if (std::abs(h[i][i]) == 0.0) return kInf;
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
    // |(R^H R)^-1 y_old| with |y_old| = 1 tends to |R^-1|^2
    if (it > 0) est = std::sqrt(ny);
    if (!(ny > 0.0) || !std::isfinite(ny)) return kInf;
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

KrylovResult krylov_solve(const SparseMatrixRef& a, Solver& m, const cplx* b, cplx* x,
                          const KrylovOptions& opt) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const int n = a.n;
  const std::size_t len = static_cast<std::size_t>(n) + 1;
  KrylovResult res;
  res.error_bound = kInf;
  Vec r(len), t(len), w(len);
  double bnorm = 0.0;
  for (int i = 1; i <= n; ++i) bnorm += std::norm(b[i]);
  bnorm = std::sqrt(bnorm);
  if (bnorm == 0.0) {
    std::fill(x + 1, x + n + 1, cplx(0.0, 0.0));
    res.converged = true;
    res.error_bound = 0.0;
    return res;
  }

  // Arnoldi on A M^-1 from r0, the Hessenberg matrix reduced by Givens
  // rotations as it grows; g holds the rotated |r0| e1.
  const int mmax = std::max(1, opt.max_iterations);
  residual(a, b, x, r);
  double beta = norm2(r);
  if (!(beta <= bnorm)) {
    // a guess no better than none (or not finite): from zero
    std::fill(x + 1, x + n + 1, cplx(0.0, 0.0));
    for (int i = 1; i <= n; ++i) r[i] = b[i];
    beta = bnorm;
  }
  std::vector<Vec> v;
  v.reserve(static_cast<std::size_t>(mmax) + 1);
  v.emplace_back(len);
  for (int i = 1; i <= n; ++i) v[0][i] = r[i] / beta;
  std::vector<std::vector<cplx>> h(static_cast<std::size_t>(mmax),
                                   std::vector<cplx>(static_cast<std::size_t>(mmax) + 1));
  std::vector<double> cs(static_cast<std::size_t>(mmax));
  std::vector<cplx> sn(static_cast<std::size_t>(mmax)), g(static_cast<std::size_t>(mmax) + 1);
  g[0] = beta;
  int k = 0;  // columns of H
  double est = beta;
  while (k < mmax && est > opt.tolerance * bnorm) {
    if (!solve_with(m, v[static_cast<std::size_t>(k)], t, res.solves)) return res;
    yale_multiply(a, t.data(), w.data());
    std::vector<cplx>& hk = h[static_cast<std::size_t>(k)];
    // classical Gram-Schmidt, twice
    for (int pass = 0; pass < 2; ++pass) {
      for (int j = 0; j <= k; ++j) {
        const Vec& vj = v[static_cast<std::size_t>(j)];
        cplx dot(0.0, 0.0);
        for (int i = 1; i <= n; ++i) dot += std::conj(vj[i]) * w[i];
        hk[static_cast<std::size_t>(j)] += dot;
        for (int i = 1; i <= n; ++i) w[i] -= dot * vj[i];
      }
    }
    const double wn = norm2(w);
    hk[static_cast<std::size_t>(k) + 1] = wn;
    // the earlier rotations on the new column, then its own
    for (int j = 0; j < k; ++j) {
      const std::size_t uj = static_cast<std::size_t>(j);
      const cplx x0 = hk[uj], y0 = hk[uj + 1];
      hk[uj] = cs[uj] * x0 + sn[uj] * y0;
      hk[uj + 1] = -std::conj(sn[uj]) * x0 + cs[uj] * y0;
    }
    const std::size_t uk = static_cast<std::size_t>(k);
    const cplx p = hk[uk];
    const double q = std::abs(hk[uk + 1]);
    const double tt = std::hypot(std::abs(p), q);
    if (std::abs(p) == 0.0) {
      cs[uk] = 0.0;
      sn[uk] = 1.0;
    } else {
      cs[uk] = std::abs(p) / tt;
      sn[uk] = (p / std::abs(p)) * q / tt;
    }
    hk[uk] = cs[uk] * p + sn[uk] * hk[uk + 1];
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

  // x += M^-1 V y, with R y = g
  std::vector<cplx> y(static_cast<std::size_t>(k));
  for (int i = k - 1; i >= 0; --i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    cplx s = g[ui];
    for (int j = i + 1; j < k; ++j) s -= h[static_cast<std::size_t>(j)][ui] * y[static_cast<std::size_t>(j)];
    y[ui] = s / h[ui][ui];
  }
  std::fill(w.begin(), w.end(), cplx(0.0, 0.0));
  for (int j = 0; j < k && j < static_cast<int>(v.size()); ++j)
    for (int i = 1; i <= n; ++i) w[i] += y[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(j)][i];
  if (!solve_with(m, w, t, res.solves)) return res;
  for (int i = 1; i <= n; ++i) x[i] += t[i];
  v.clear();

  // The check: the correction d = M^-1 r of the iterate's residual, added;
  // the amplification from the reduced matrix R.
  residual(a, b, x, r);
  if (!solve_with(m, r, t, res.solves)) return res;
  const double d = norm_inf(t.data(), n);
  for (int i = 1; i <= n; ++i) x[i] += t[i];
  residual(a, b, x, r);
  res.residual = norm2(r) / bnorm;
  const double xn = norm_inf(x, n);
  res.correction = xn > 0.0 ? d / xn : kInf;
  res.amplification = inverse_norm(h, k);
  res.error_bound = res.correction * res.amplification;
  res.converged = est <= opt.tolerance * bnorm;
  return res;
}

}  // namespace rp
