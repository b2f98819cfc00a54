// The orders of the supernodal solver on the uniform deck at several grid
// sizes (nx = ny = each size): the grid's own nested dissection (the
// programs' order beyond 60 x 60 cells), minimum degree, and, when the
// benchmarks are built with METIS, a METIS nested dissection of the pattern
// given to the solver. Per order: the time to compute it, the rest of the
// analysis, the numeric factorization with the solve, the fill, the
// operations and the numeric arrays; medians of the repetitions.
//
//   bench_orderings [--sizes 120,240] [--repeat 3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.hpp"
#include "bench/metis_order.hpp"
#include "bench/uniform_system.hpp"
#include "driver/case_system.hpp"
#include "fem/numbering.hpp"
#include "sparse/solver.hpp"

namespace {

using rp::cplx;
using rp_bench::Clock;
using rp_bench::seconds_since;

struct Measured {
  double order = 0, analysis = 0, numeric = 0;  // seconds
  rp::SolverFigures fig;
  int flag = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// One analysis, factorization and solve in the order named; the time to
// compute a given order counts as ordering time.
Measured measure(const rp::CaseSystem& cs, const std::string& order) {
  const rp::YaleMatrix& a = cs.a;
  const int n = a.n;
  Measured m;
  rp::SolverOptions opt;
  auto t0 = Clock::now();
  if (order == "grid") {
    opt.ordering = rp::Ordering::given;
    opt.order = rp::dissection_order(cs.deck.nx, cs.deck.ny);
  } else if (order == "metis") {
    std::vector<std::int32_t> at(static_cast<std::size_t>(n) + 1), index, position;
    for (int i = 0; i <= n; ++i) at[i] = a.ia.p()[i + 1] - 1;
    index.resize(static_cast<std::size_t>(at[n]));
    for (std::int32_t p = 0; p < at[n]; ++p) index[p] = a.ja.p()[p + 1] - 1;
    opt.ordering = rp::Ordering::given;
    if (!rp_bench::metis_order(n, at.data(), index.data(), opt.order, position)) m.flag = -1;
  }
  const double given_seconds = seconds_since(t0);
  const rp::SparseMatrixRef ref{n, a.ia.p(), a.ja.p(), a.avec.p()};
  auto solver = std::make_unique<rp::Solver>();
  t0 = Clock::now();
  rp::SolverStatus st = solver->analyse(ref, opt);
  const double analysis = seconds_since(t0);
  std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
  t0 = Clock::now();
  if (st.ok()) st = solver->load(ref);
  if (st.ok()) st = solver->factor_solve(cs.rhs.p(), z.data());
  m.numeric = seconds_since(t0);
  if (m.flag == 0) m.flag = st.flag;
  m.fig = solver->figures();
  m.order = given_seconds + m.fig.order_seconds;
  m.analysis = analysis - m.fig.order_seconds;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{120, 240};
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string x; std::getline(list, x, ',');) sizes.push_back(std::atoi(x.c_str()));
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_orderings [--sizes 120,240] [--repeat 3]\n");
      return 2;
    }
  }
  std::vector<std::string> orders{"grid", "md"};
  if (rp_bench::kHaveMetis) orders.push_back("metis");
  std::printf(
      "| size | order | ordering (s) | rest of analysis (s) | factorization and solve (s) | fill "
      "(1e6) | entries kept (1e6) | Gflop | numeric arrays (MB) "
      "|\n|---|---|---:|---:|---:|---:|---:"
      "|---:|---:|\n");
  for (const int size : sizes) {
    const auto cs = system_of(size);
    for (const std::string& order : orders) {
      std::vector<double> t_order, t_analysis, t_numeric;
      Measured m;
      for (int r = 0; r < repeat; ++r) {
        m = measure(*cs, order);
        if (m.flag != 0) {
          std::fprintf(stderr, "bench_orderings: %d, %s: flag %d\n", size, order.c_str(), m.flag);
          return 1;
        }
        t_order.push_back(m.order);
        t_analysis.push_back(m.analysis);
        t_numeric.push_back(m.numeric);
      }
      std::printf("| %d × %d | %s | %.3f | %.3f | %.2f | %.1f | %.1f | %.1f | %.0f |\n", size, size,
                  order == "grid" ? "the grid's dissection"
                  : order == "md" ? "minimum degree"
                                  : "METIS",
                  median(t_order), median(t_analysis), median(t_numeric),
                  static_cast<double>(m.fig.fill_l + m.fig.fill_u) / 1e6, m.fig.entries_kept / 1e6,
                  8 * m.fig.operations / 1e9, m.fig.factor_bytes / 1048576);
    }
  }
  return 0;
}
