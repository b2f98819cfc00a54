// The distributed back end through the solver's front door, run under
// mpirun: rank 0 drives the checks, the other ranks serve. A complex
// unsymmetric band matrix is solved centralized and in shares, several
// right-hand sides on one factorization and a second factorization on the
// kept analysis, against the supernodal solver; a singular matrix and a
// memory limit fail with the statuses of the scheme. Exit status 0 when every
// check holds.
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "sparse/mumps.hpp"
#include "sparse/solver.hpp"

namespace {

using rp::cplx;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// A band matrix of order n (half-width 3), 1-based Yale, values shifted by s;
// row `zero` (when > 0) has zero values.
struct Band {
  int n;
  std::vector<std::int32_t> ia, ja;
  std::vector<cplx> a;
  Band(int n_, double s, int zero = 0) : n(n_), ia(n_ + 2), ja(1), a(1) {
    ia[1] = 1;
    for (int i = 1; i <= n; ++i) {
      for (int j = std::max(1, i - 3); j <= std::min(n, i + 3); ++j) {
        ja.push_back(j);
        cplx v = i == j ? cplx(8.0 + s, 1.0) : cplx(1.0 / (1 + i + 2 * j), 0.3 * (i - j));
        if (i == zero) v = 0.0;
        a.push_back(v);
      }
      ia[i + 1] = static_cast<std::int32_t>(ja.size());
    }
  }
  rp::SparseMatrixRef ref() const { return {n, ia.data(), ja.data(), a.data()}; }
};

std::vector<cplx> rhs_of(int n, int k) {
  std::vector<cplx> b(n + 1);
  for (int i = 1; i <= n; ++i) b[i] = cplx(std::sin(i + k), std::cos(3.0 * i - k));
  return b;
}

std::string sci(double x) {
  char t[32];
  std::snprintf(t, sizeof t, "%.2e", x);
  return t;
}

double rel_diff(const std::vector<cplx>& x, const std::vector<cplx>& y) {
  double d = 0, s = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    d = std::max(d, std::abs(x[i] - y[i]));
    s = std::max(s, std::abs(y[i]));
  }
  return d / s;
}

std::vector<cplx> reference(const Band& m, const std::vector<cplx>& b) {
  rp::Solver s;
  rp::SolverOptions o;
  o.method = rp::Method::supernodal;
  s.analyse(m.ref(), o);
  s.load(m.ref());
  std::vector<cplx> z(m.n + 1);
  s.factor_solve(b.data(), z.data());
  return z;
}

// The shares of the band matrix of shift s: rank r of R holds rows r+1,
// r+1+R, ... and every rank the diagonal entry of row 1 halved (the shares add).
void band_shares(const std::vector<char>& payload, int rank, int ranks, rp::MumpsShare& out) {
  const Band m(static_cast<int>(payload.size()), payload.empty() ? 0.0 : payload[0]);
  out.rhs.assign(m.n + 1, 0.0);
  for (int i = rank + 1; i <= m.n; i += ranks)
    for (int p = m.ia[i]; p < m.ia[i + 1]; ++p) {
      if (i == 1 && m.ja[p] == 1) continue;
      out.irn.push_back(i);
      out.jcn.push_back(m.ja[p]);
      out.a.push_back(m.a[p]);
    }
  out.irn.push_back(1);
  out.jcn.push_back(1);
  out.a.push_back(m.a[1] / static_cast<double>(ranks));
  const std::vector<cplx> b = rhs_of(m.n, 0);
  for (int i = 1; i <= m.n; ++i) out.rhs[i] = b[i] / static_cast<double>(ranks);
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!rp::mumps_start(&argc, &argv, why)) {
    std::printf("FAILED: %s\n", why.c_str());
    return 1;
  }
  rp::mumps_set_share_assembler(band_shares);
  if (rp::mumps_rank() != 0) {
    rp::mumps_serve();
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%d ranks\n", rp::mumps_ranks());
  const int n = 200;
  rp::SolverOptions o;
  o.method = rp::Method::mumps;
  o.ordering = rp::Ordering::minimum_degree;
  {
    // centralized: one factorization, three solves; then new values on the
    // kept analysis
    rp::Solver s;
    const Band m(n, 0.0);
    rp::SolverStatus st = s.analyse(m.ref(), o);
    check(st.ok() && !st.reused, "analysis of the centralized matrix");
    check(s.load(m.ref()).ok() && s.factor().ok(), "factorization");
    for (int k = 0; k < 3; ++k) {
      const std::vector<cplx> b = rhs_of(n, k);
      std::vector<cplx> z(n + 1);
      st = s.solve(b.data(), z.data());
      const double d = rel_diff(z, reference(m, b));
      check(st.ok() && d < 1e-12,
            "solve " + std::to_string(k) + " against the supernodal solver, " + sci(d));
    }
    const Band m2(n, 2.5);
    st = s.analyse(m2.ref(), o);
    check(st.ok() && st.reused, "the analysis kept for the same pattern");
    const std::vector<cplx> b = rhs_of(n, 7);
    std::vector<cplx> z(n + 1);
    st = s.load(m2.ref());
    if (st.ok()) st = s.factor_solve(b.data(), z.data());
    check(st.ok() && rel_diff(z, reference(m2, b)) < 1e-12, "factor_solve on new values");
    // the grid's order given: the same solution
    rp::SolverOptions g = o;
    g.ordering = rp::Ordering::given;
    for (int k = n - 1; k >= 0; --k) g.order.push_back(k);
    st = s.analyse(m2.ref(), g);
    check(st.ok() && !st.reused, "a given order is a new analysis");
    s.load(m2.ref());
    st = s.factor_solve(b.data(), z.data());
    check(st.ok() && rel_diff(z, reference(m2, b)) < 1e-12, "solution with the given order");
  }
  {
    // in shares, summed by MUMPS
    rp::Solver s;
    const std::vector<char> payload(n, 0);
    std::vector<cplx> rhs(n + 1), z(n + 1);
    rp::SolverStatus st = s.assemble_shares(payload, n, 1, rhs.data());
    const Band m(n, 0.0);
    check(st.ok() && rel_diff(rhs, rhs_of(n, 0)) < 1e-15, "right-hand side summed on rank 0");
    st = s.analyse(rp::SparseMatrixRef{n, nullptr, nullptr, nullptr}, o);
    if (st.ok()) st = s.load(rp::SparseMatrixRef{n, nullptr, nullptr, nullptr});
    if (st.ok()) st = s.factor_solve(rhs.data(), z.data());
    const double d = rel_diff(z, reference(m, rhs_of(n, 0)));
    check(st.ok() && d < 1e-12, "solution from the shares, " + sci(d));
  }
  {
    // a zero row: singular, a negligible pivot of the scheme (8n + k)
    rp::Solver s;
    const Band m(n, 0.0, 17);
    rp::SolverStatus st = s.analyse(m.ref(), o);
    if (st.ok()) st = s.load(m.ref());
    if (st.ok()) st = s.factor();
    check(st.flag > 8 * n && st.flag <= 9 * n && st.stage == rp::SolverStage::factorization &&
              st.detail.find("INFOG(1) = -10") != std::string::npos && !s.factored(),
          "singular matrix: flag " + std::to_string(st.flag) + ", " + st.detail);
    std::vector<cplx> z(n + 1);
    check(s.solve(rhs_of(n, 0).data(), z.data()).flag == 11 * n + 1, "no solve without factors");
  }
  {
    // a limit of working memory below MUMPS's estimate: a refused request
    rp::Solver s;
    const Band m(20000, 0.0);
    rp::SolverOptions lim = o;
    lim.mumps.memory_mb = 1;
    rp::SolverStatus st = s.analyse(m.ref(), lim);
    if (st.ok()) st = s.load(m.ref());
    if (st.ok()) st = s.factor();
    check(
        !st.ok() && st.bytes_needed > 0 && st.detail.find("estimated memory") != std::string::npos,
        "memory limit: " + st.detail);
  }
  rp::mumps_finish();
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
