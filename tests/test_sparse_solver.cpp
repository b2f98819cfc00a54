// The solver's front door (sparse/solver.hpp) on both back ends: the solution
// of every system of a table against a dense reference solve, the same
// figures of the fill from both back ends in the same order, the analysis
// kept for the same pattern and options only, and the statuses of each
// failing step (stage, flag, pivot, excess storage).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fem/numbering.hpp"
#include "sparse/solver.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;
using rp_test::Csr;

rp::SparseMatrixRef ref(const Csr& a) { return {a.n, a.ia.data(), a.ja.data(), a.av.data()}; }

std::vector<cplx> some_rhs(int n) {
  std::vector<cplx> b(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) b[i] = {std::sin(0.7 * i), std::cos(1.3 * i)};
  return b;
}

rp_test::FeSystem fe(int nx, int ny) {
  const auto e = rp_test::expected("a_permafrost_uniform_20");
  return rp_test::fe_system(nx, ny, e["h"].get<double>(), e["omega"].get<double>(),
                            rp_test::cell_from_json(e["cell11"]));
}

struct Setting {
  rp::Method method;
  rp::Ordering ordering;
  int threads = 1;
};

const Setting kSettings[] = {
    {rp::Method::row_by_row, rp::Ordering::minimum_degree},
    {rp::Method::row_by_row, rp::Ordering::given},
    {rp::Method::supernodal, rp::Ordering::minimum_degree},
    {rp::Method::supernodal, rp::Ordering::given},
    {rp::Method::supernodal, rp::Ordering::given, 2},
};

std::string name_of(const Setting& s) {
  return std::string(s.method == rp::Method::row_by_row ? "row by row" : "supernodal") + ", " +
         rp::ordering_name(s.ordering) + ", threads " + std::to_string(s.threads);
}

rp::SolverOptions options(const Setting& s, int nx, int ny) {
  rp::SolverOptions o;
  o.method = s.method;
  o.ordering = s.ordering;
  o.threads = s.threads;
  if (s.ordering == rp::Ordering::given) o.order = rp::dissection_order(nx, ny);
  return o;
}

double relative_residual(const Csr& a, const std::vector<cplx>& z, const std::vector<cplx>& b) {
  return rp_test::scaled_residual(a, z.data(), b.data());
}

// factor_solve, and factor with two solves, give a solution with a residual
// at rounding level and the dense reference's values, on every setting.
TEST(SolverFrontDoor, SolvesEveryGridOnEitherBackEnd) {
  struct Grid {
    int nx, ny;
  };
  for (const Grid g : {Grid{1, 1}, Grid{7, 5}, Grid{10, 10}}) {
    const rp_test::FeSystem s = fe(g.nx, g.ny);
    const std::vector<cplx> want = rp_test::dense_solve(rp_test::dense(s.a), s.rhs);
    for (const Setting& set : kSettings) {
      SCOPED_TRACE(std::to_string(g.nx) + "x" + std::to_string(g.ny) + ", " + name_of(set));
      const rp::SolverOptions opt = options(set, g.nx, g.ny);
      for (bool one_rhs : {true, false}) {
        auto solver = std::make_unique<rp::Solver>();
        ASSERT_TRUE(solver->analyse(ref(s.a), opt).ok());
        EXPECT_EQ(solver->figures().order_given, set.ordering == rp::Ordering::given);
        ASSERT_TRUE(solver->load(ref(s.a)).ok());
        std::vector<cplx> z(s.rhs.size());
        if (one_rhs) {
          ASSERT_TRUE(solver->factor_solve(s.rhs.data(), z.data()).ok());
        } else {
          ASSERT_TRUE(solver->factor().ok());
          // a second right-hand side first: the factors serve any number
          const std::vector<cplx> other = some_rhs(s.a.n);
          std::vector<cplx> y(other.size());
          ASSERT_TRUE(solver->solve(other.data(), y.data()).ok());
          EXPECT_LE(relative_residual(s.a, y, other), 1e-12);
          ASSERT_TRUE(solver->solve(s.rhs.data(), z.data()).ok());
        }
        EXPECT_TRUE(solver->factored());
        EXPECT_LE(relative_residual(s.a, z, s.rhs), 1e-12);
        for (std::size_t i = 1; i < z.size(); ++i)
          ASSERT_LE(std::abs(z[i] - want[i]), 1e-10 * (1 + std::abs(want[i])));
      }
    }
  }
}

// In the same order on a pattern with symmetric structure, both back ends
// find the exact fill of the same factors.
TEST(SolverFrontDoor, BothBackEndsCountTheSameFill) {
  const rp_test::FeSystem s = fe(20, 20);
  rp::SolverFigures figs[2];
  for (int m = 0; m < 2; ++m) {
    const rp::Method method = m ? rp::Method::row_by_row : rp::Method::supernodal;
    auto solver = std::make_unique<rp::Solver>();
    ASSERT_TRUE(solver->analyse(ref(s.a), options({method, rp::Ordering::given}, 20, 20)).ok());
    figs[m] = solver->figures();
  }
  EXPECT_EQ(figs[0].fill_l, figs[1].fill_l);
  EXPECT_EQ(figs[0].fill_u, figs[1].fill_u);
  EXPECT_GT(figs[0].fill_l, s.a.n);
}

// The analysis is skipped exactly when the pattern and the options that
// shape it are those held, and only after a factorization succeeded on it.
TEST(SolverFrontDoor, KeepsTheAnalysisOfTheSamePatternOnly) {
  const rp_test::FeSystem s = fe(9, 9);
  for (const Setting& set : kSettings) {
    SCOPED_TRACE(name_of(set));
    const rp::SolverOptions opt = options(set, 9, 9);
    auto solver = std::make_unique<rp::Solver>();
    std::vector<cplx> z(s.rhs.size());
    auto run = [&](const Csr& a, const rp::SolverOptions& o) {
      const rp::SolverStatus st = solver->analyse(ref(a), o);
      EXPECT_TRUE(st.ok());
      EXPECT_TRUE(solver->load(ref(a)).ok());
      EXPECT_TRUE(solver->factor_solve(s.rhs.data(), z.data()).ok());
      return st.reused;
    };
    EXPECT_FALSE(run(s.a, opt));
    EXPECT_TRUE(run(s.a, opt));
    EXPECT_EQ(solver->analyses(), 1);
    // the same size and number of entries, one entry of row 1 in another column
    Csr moved = s.a;
    const auto row_begin = moved.ja.begin() + moved.ia[1], row_end = moved.ja.begin() + moved.ia[2];
    int free_col = 1;
    while (std::find(row_begin, row_end, free_col) != row_end) ++free_col;
    ASSERT_LE(free_col, moved.n);
    moved.ja[moved.ia[2] - 1] = free_col;
    EXPECT_FALSE(solver->holds(ref(moved), opt));
    EXPECT_TRUE(solver->holds(ref(s.a), opt));
    // another order, or (supernodal) another thread plan
    rp::SolverOptions other = opt;
    if (set.ordering == rp::Ordering::given) {
      std::reverse(other.order.begin(), other.order.end());
    } else {
      other.ordering = rp::Ordering::given;
      other.order = rp::dissection_order(9, 9);
    }
    EXPECT_FALSE(run(s.a, other));
    if (set.method == rp::Method::supernodal) {
      other.threads = set.threads + 1;
      EXPECT_FALSE(run(s.a, other));
    }
    EXPECT_TRUE(run(s.a, other));
  }
}

// Each failing step tells its stage, its flag and what goes with it; a failed
// factorization leaves no analysis held.
TEST(SolverFrontDoor, StatusOfEachFailingStep) {
  // row 2 without entries: n + 2, found by the analysis of either back end
  const Csr empty_row = rp_test::csr_from_rows({{{1, cplx(1, 0)}}, {}, {{3, cplx(1, 0)}}});
  // a chain of 12 whose unknown 7 has a zero diagonal and no couplings
  const int n = 12;
  const Csr singular = rp_test::csr_from_rows(rp_test::chain_with_zero_unknown(n, 7));
  const std::vector<cplx> b = some_rhs(n);
  for (const rp::Method m : {rp::Method::row_by_row, rp::Method::supernodal}) {
    SCOPED_TRACE(m == rp::Method::row_by_row ? "row by row" : "supernodal");
    rp::SolverOptions opt;
    opt.method = m;
    auto solver = std::make_unique<rp::Solver>();
    rp::SolverStatus st = solver->analyse(ref(empty_row), opt);
    EXPECT_EQ(st.flag, 3 + 2);
    EXPECT_EQ(st.stage, rp::SolverStage::analysis);
    EXPECT_FALSE(st.ok());
    // steps out of turn do nothing (11n + 1): values of a pattern not
    // analysed, a factorization of nothing loaded
    EXPECT_EQ(solver->load(ref(empty_row)).flag, 11 * 3 + 1);
    st = solver->factor();
    EXPECT_EQ(st.flag, 11 * 3 + 1);

    st = solver->analyse(ref(singular), opt);
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(solver->load(ref(singular)).ok());
    std::vector<cplx> z(b.size());
    st = solver->factor_solve(b.data(), z.data());
    EXPECT_EQ(st.stage, rp::SolverStage::factorization);
    ASSERT_GT(st.flag, 8 * n);
    ASSERT_LE(st.flag, 9 * n);
    EXPECT_EQ(st.pivot, st.flag - 8 * n);
    EXPECT_FALSE(solver->factored());
    EXPECT_FALSE(solver->holds(ref(singular), opt));
    if (m == rp::Method::row_by_row) {
      EXPECT_GT(st.excess, 0);
    }
    // no factors: no solve
    EXPECT_EQ(solver->solve(b.data(), z.data()).stage, rp::SolverStage::solve);
  }
  // a work space too small for the row-by-row ordering: 10n + 1, at the ordering
  const rp_test::FeSystem s = fe(5, 5);
  rp::SolverOptions small;
  small.method = rp::Method::row_by_row;
  small.work_slots = s.a.n;
  auto solver = std::make_unique<rp::Solver>();
  const rp::SolverStatus st = solver->analyse(ref(s.a), small);
  EXPECT_EQ(st.stage, rp::SolverStage::ordering);
  EXPECT_EQ(st.flag, 10 * s.a.n + 1);
}

}  // namespace
