// Times the sparse solver stage by stage on the system of the largest grid
// (60 x 60 cells, the coefficients of cell (1,1) of e_permafrost_uniform_60
// in every cell) and, when built with UMFPACK, the same matrix solved by
// UMFPACK beside it: time of each stage, fill of the factors and the ratios.
//
//   bench_solver [repetitions]   (default 5; the best time of each stage)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "sparse/solver.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

#ifdef RP_HAVE_UMFPACK
#include <umfpack.h>
#endif

namespace {

using rp_test::cplx;

// Wall time in milliseconds of the fastest of reps runs; the minimum is the run least disturbed by
// other load. reps must be at least 1, or the start value 1e300 comes back. Since f runs
// repeatedly, it has to cope with what its previous run left behind.
double best_ms(int reps, const std::function<void()>& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

// Times in milliseconds for one table line; a peer of 0 means there is no separate UMFPACK time to
// show.
struct Row {
  const char* stage;
  double ours, peer;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc", "0" and "-3" all become one repetition.
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto e = rp_test::expected("e_permafrost_uniform_60");
  const auto s = rp_test::fe_system(60, 60, e["h"].get<double>(), e["omega"].get<double>(),
                                    rp_test::cell_from_json(e["cell11"]));
  auto a = s.a;
  const int n = a.n;
  std::printf("matrix: n = %d, stored entries = %d, repetitions = %d (best time)\n", n, a.nnz(),
              reps);

  // --- this solver, row by row through its front door ----------------------
  rp::SolverOptions opt;
  opt.method = rp::Method::row_by_row;
  // Built from raw pointers into the vectors of a, so a must stay alive and unresized while m is
  // in use.
  const rp::SparseMatrixRef m{n, a.ia.data(), a.ja.data(), a.av.data()};
  auto solver = std::make_unique<rp::Solver>();
  // Vectors here are 1-based with slot 0 unused, hence n + 1 entries.
  std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
  rp::SolverStatus st;
  // Captures st by reference, so it judges the status at the moment of the call, not at its
  // definition.
  auto check = [&](const char* what) {
    if (!st.ok()) {
      std::printf("%s failed: flag = %d\n", what, st.flag);
      std::exit(1);
    }
  };
  // an analysis is held only once a factorization succeeds on it: each
  // repetition analyses anew
  double t_order = 1e300;
  const double t_analysis = best_ms(reps, [&] {
    st = solver->analyse(m, opt);
    t_order = std::min(t_order, 1e3 * solver->figures().order_seconds);
  });
  check("analysis");
  // Analysis time less its ordering part: a best analysis of 10 ms with a best ordering of 6 ms
  // leaves 4 ms.
  const double t_sym = t_analysis - t_order;
  const double t_num = best_ms(reps, [&] {
    // The values are loaded anew before each factorization, so loading counts in this stage; if it
    // fails, st keeps that failure and the factorization is skipped.
    st = solver->load(m);
    if (st.ok()) st = solver->factor_solve(s.rhs.data(), z.data());
  });
  check("numeric factorization");
  // Read now, because the solve below overwrites st.
  const int esp = st.excess;
  const double t_solve = best_ms(reps, [&] { st = solver->solve(s.rhs.data(), z.data()); });
  check("solve");
  const double res = rp_test::scaled_residual(a, z.data(), s.rhs.data());
  const rp::SolverFigures fig = solver->figures();
  // fill_l includes the n diagonal entries and fill_u does not, so n comes off L alone.
  const long nl = static_cast<long>(fig.fill_l) - n, nu = static_cast<long>(fig.fill_u);

  // The UMFPACK block fills in peer by position, so this order must match its indices 0 to 3.
  std::vector<Row> rows = {{"ordering", t_order, 0},
                           {"symbolic factorization", t_sym, 0},
                           {"numeric factorization (+ solve)", t_num, 0},
                           {"solve", t_solve, 0}};
  double peer_res = 0;
  long peer_l = 0, peer_u = 0;
  bool have_peer = false;

#ifdef RP_HAVE_UMFPACK
  // --- UMFPACK: compressed columns, 0-based, interleaved complex values ----
  have_peer = true;
  std::vector<int> ap(static_cast<std::size_t>(n) + 1, 0), ai(static_cast<std::size_t>(a.nnz()));
  std::vector<double> ax(2 * static_cast<std::size_t>(a.nnz()));
  // Counts the entries of 1-based column c in ap[c], one slot beyond its 0-based place, so that
  // the running sum below yields column starts: counts 2, 1, 3 are stored as 0, 2, 1, 3 and become
  // 0, 2, 3, 6.
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia[i]; j < a.ia[i + 1]; ++j) ++ap[static_cast<std::size_t>(a.ja[j])];
  for (int k = 0; k < n; ++k)
    ap[static_cast<std::size_t>(k) + 1] += ap[static_cast<std::size_t>(k)];
  // Next free position in each column, kept apart because ap itself must survive the filling.
  std::vector<int> next(ap.begin(), ap.end() - 1);
  // Rows are visited in ascending order, so row indices ascend within each column, as UMFPACK
  // requires.
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia[i]; j < a.ia[i + 1]; ++j) {
      const int p = next[static_cast<std::size_t>(a.ja[j] - 1)]++;
      ai[static_cast<std::size_t>(p)] = i - 1;
      ax[2 * static_cast<std::size_t>(p)] = a.av[j].real();
      ax[2 * static_cast<std::size_t>(p) + 1] = a.av[j].imag();
    }
  std::vector<double> b(2 * static_cast<std::size_t>(n)), x(b.size());
  for (int i = 1; i <= n; ++i) {
    b[2 * static_cast<std::size_t>(i - 1)] = s.rhs[i].real();
    b[2 * static_cast<std::size_t>(i - 1) + 1] = s.rhs[i].imag();
  }
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  // Must precede the change to IRSTEP, since it overwrites the whole control array.
  umfpack_zi_defaults(control);
  control[UMFPACK_IRSTEP] = 0;  // plain solve, no iterative refinement, as ours
  void* sym = nullptr;
  void* num = nullptr;
  const double p_sym = best_ms(reps, [&] {
    if (sym) umfpack_zi_free_symbolic(&sym);
    // The null pointer in place of a separate imaginary array tells UMFPACK that ax holds
    // interleaved real and imaginary parts; the numeric and solve calls do the same.
    umfpack_zi_symbolic(n, n, ap.data(), ai.data(), ax.data(), nullptr, &sym, control, info);
  });
  const double p_num = best_ms(reps, [&] {
    // Releases the previous repetition's factors, so that one set remains for the solves; sym
    // stays alive because each factorization reads it.
    if (num) umfpack_zi_free_numeric(&num);
    umfpack_zi_numeric(ap.data(), ai.data(), ax.data(), nullptr, sym, &num, control, info);
  });
  const double p_solve = best_ms(reps, [&] {
    umfpack_zi_solve(UMFPACK_A, ap.data(), ai.data(), ax.data(), nullptr, x.data(), nullptr,
                     b.data(), nullptr, num, control, info);
  });
  int lnz = 0, unz = 0, nr = 0, nc = 0, nzd = 0;
  umfpack_zi_get_lunz(&lnz, &unz, &nr, &nc, &nzd, num);
  // UMFPACK counts the diagonal in both factors, so n comes off each: with n = 100, lnz = 900
  // gives 800.
  peer_l = lnz - n;  // without the diagonals, as nL and nU
  peer_u = unz - n;
  std::vector<cplx> xz(static_cast<std::size_t>(n) + 1);
  // Back to the 1-based layout, so that both solutions go through the same residual function.
  for (int i = 1; i <= n; ++i)
    xz[i] = {x[2 * static_cast<std::size_t>(i - 1)], x[2 * static_cast<std::size_t>(i - 1) + 1]};
  peer_res = rp_test::scaled_residual(a, xz.data(), s.rhs.data());
  umfpack_zi_free_numeric(&num);
  umfpack_zi_free_symbolic(&sym);
  // The 0 also selects the "(in symbolic)" line in the table. UMFPACK's symbolic time thus covers
  // both stages, while ours is split over two rows; the total row sets like against like.
  rows[0].peer = 0;  // UMFPACK orders inside its symbolic analysis
  rows[1].peer = p_sym;
  rows[2].peer = p_num;
  rows[3].peer = p_solve;
  std::printf("UMFPACK strategy used %g (3 = symmetric), ordering used %g (1 = AMD/COLAMD)\n",
              info[UMFPACK_STRATEGY_USED], info[UMFPACK_ORDERING_USED]);
#endif

  std::printf("\n| stage | this solver (ms) | UMFPACK (ms) | ratio |\n|---|---:|---:|---:|\n");
  double tot = 0, ptot = 0;
  for (const Row& r : rows) {
    tot += r.ours;
    ptot += r.peer;
    if (!have_peer) {
      std::printf("| %s | %.1f | - | - |\n", r.stage, r.ours);
    } else if (r.peer == 0) {
      std::printf("| %s | %.1f | (in symbolic) | - |\n", r.stage, r.ours);
    } else {
      // A ratio above 1 means this solver is slower: 30 ms against 20 ms prints 1.50.
      std::printf("| %s | %.1f | %.1f | %.2f |\n", r.stage, r.ours, r.peer, r.ours / r.peer);
    }
  }
  if (have_peer) {
    std::printf("| total | %.1f | %.1f | %.2f |\n", tot, ptot, tot / ptot);
    std::printf("| entries of L, without diagonal | %ld | %ld | %.2f |\n", nl, peer_l,
                static_cast<double>(nl) / static_cast<double>(peer_l));
    std::printf("| entries of U, without diagonal | %ld | %ld | %.2f |\n", nu, peer_u,
                static_cast<double>(nu) / static_cast<double>(peer_u));
    std::printf("| scaled residual | %.1e | %.1e | |\n", res, peer_res);
  } else {
    std::printf("| total | %.1f | - | - |\n", tot);
    std::printf("| entries of L, U without diagonal | %ld, %ld | - | - |\n", nl, nu);
    std::printf("| scaled residual | %.1e | - | |\n", res);
  }
  std::printf("\nesp = %d free complex slots of %d\n", esp, opt.work_slots);
  return 0;
}
