// Factorization driver: small systems with known solutions, the flag scheme
// and the work-space accounting, random systems against a dense solve, the
// solve modes and the negligible-pivot rule.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/complex_ops.hpp"
#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;
using rp_test::Csr;

// One system with its orders, a work space and the results of zndrv.
struct Lu {
  Csr a;
  int ws_size;
  rp::WorkSpace ws;
  std::vector<std::int32_t> row_order, col_order, col_pos;
  std::vector<cplx> rhs, z;
  int flag = -1, esp = -1;
  rp::LuOptions options;

  Lu(Csr m, int work_size) : a(std::move(m)), ws_size(work_size), ws(work_size) {
    identity();
    rhs.assign(static_cast<std::size_t>(a.n) + 1, cplx{1.0, 0.0});
    z.assign(rhs.size(), cplx{-9.0, -9.0});
  }
  void identity() {
    row_order.resize(static_cast<std::size_t>(a.n) + 1);
    std::iota(row_order.begin(), row_order.end(), 0);
    col_order = col_pos = row_order;
  }
  void min_degree() {
    Csr b = a;
    rp::zodrv(a.n, b.ia.data(), b.ja.data(), b.av.data(), row_order.data(), col_pos.data(), ws_size,
              ws, 1, flag);
    ASSERT_EQ(flag, 0);
    col_order = row_order;
  }
  void run(int mode) {
    rp::zndrv(a.n, row_order.data(), col_order.data(), col_pos.data(), a.ia.data(), a.ja.data(),
              a.av.data(), rhs.data(), z.data(), ws_size, ws, esp, mode, flag, options);
  }
};

Csr dense_rows(const std::vector<std::vector<cplx>>& m, bool keep_zeros) {
  std::vector<std::vector<std::pair<int, cplx>>> rows;
  for (const auto& r : m) {
    rows.emplace_back();
    for (std::size_t j = 0; j < r.size(); ++j)
      if (keep_zeros || r[j] != cplx{}) rows.back().emplace_back(static_cast<int>(j) + 1, r[j]);
  }
  return rp_test::csr_from_rows(rows);
}

TEST(LuSmall, SingleUnknown) {
  Lu s(rp_test::csr_from_rows({{{1, {3.0, -4.0}}}}), 1000);
  s.rhs[1] = {2.0, 1.0};
  s.run(1);
  ASSERT_EQ(s.flag, 0);
  EXPECT_EQ(s.z[1], s.rhs[1] * rp::crecip({3.0, -4.0}));
  EXPECT_EQ(s.esp, 1000 - 4);
}

// A = (2 1; 0 1), all four entries stored, rhs (1, 1).
TEST(LuSmall, TwoByTwoSolveModes) {
  Lu s(dense_rows({{2, 1}, {0, 1}}, true), 1000);
  s.run(1);
  ASSERT_EQ(s.flag, 0);
  EXPECT_EQ(s.z[1], cplx(0.0));
  EXPECT_EQ(s.z[2], cplx(1.0));
  // modes 3 and 4 leave the flag as it was
  s.flag = -5;
  s.z.assign(3, cplx{-9.0});
  s.run(3);
  EXPECT_EQ(s.flag, -5);
  EXPECT_EQ(s.z[1], cplx(0.0));
  EXPECT_EQ(s.z[2], cplx(1.0));
  s.run(4);
  EXPECT_EQ(s.flag, -5);
  EXPECT_EQ(s.z[1], cplx(0.5));
  EXPECT_EQ(s.z[2], cplx(0.5));
}

struct FlagCase {
  const char* name;
  std::vector<std::vector<int>> rows;  // pattern, values 1 unless zero_diag
  bool zero_diag;                      // store zeros on the diagonal
  std::vector<std::int32_t> order;     // row and column order (empty: identity)
  int work_size;
  int flag;
  int esp;  // -1: not checked
};

class LuFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LuFlags, FlagAndEsp) {
  const FlagCase& t = GetParam();
  Csr a = rp_test::csr_pattern(t.rows);
  if (t.zero_diag)
    for (int i = 1; i <= a.n; ++i)
      for (int j = a.ia[i]; j < a.ia[i + 1]; ++j)
        if (a.ja[j] == i) a.av[j] = 0.0;
  Lu s(a, t.work_size);
  if (!t.order.empty()) {
    s.row_order = t.order;
    s.col_order = t.order;
    for (int k = 1; k <= a.n; ++k) s.col_pos[t.order[k]] = k;
  }
  s.run(1);
  EXPECT_EQ(s.flag, t.flag);
  if (t.esp != -1) {
    EXPECT_EQ(s.esp, t.esp);
  }
}

const std::vector<std::vector<int>> kFull4 = {
    {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
const std::vector<std::vector<int>> kLower4 = {{1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}};
const std::vector<std::vector<int>> kUpper4 = {{1, 2, 3, 4}, {2, 3, 4}, {3, 4}, {4}};

// With n = 4 the symbolic step has T = 4*work_size - 19 integer slots, half
// for lcol; the full matrix has nL = nU = 6, lv = 7 and uval_cap =
// work_size - 24.
INSTANTIATE_TEST_SUITE_P(
    Cases, LuFlags,
    ::testing::Values(
        FlagCase{"zero_diagonal_not_stored", {{2}, {1}}, false, {}, 1000, 5 * 2 + 1, -1},
        FlagCase{"zero_diagonal_stored", {{1, 2}, {1, 2}}, true, {}, 1000, 8 * 2 + 1, -1},
        // rows 1 and 3 are empty; row 3 is met first, at position 2
        FlagCase{
            "first_empty_row", {{}, {2, 4}, {}, {2, 4}}, false, {0, 4, 3, 1, 2}, 1000, 4 + 3, -1},
        FlagCase{"column_twice_in_row_3", {{1}, {2}, {3, 3}}, false, {}, 1000, 2 * 3 + 3, -1},
        FlagCase{"lcol_full", kLower4, false, {}, 7, 3 * 4 + 4, 9 / 4},
        FlagCase{"ucol_full", kUpper4, false, {}, 7, 6 * 4 + 3, 9 / 4},
        FlagCase{"no_room_for_structure", kFull4, false, {}, 5, 10 * 4 + 1, 1 / 4},
        FlagCase{"uval_short_by_three", kFull4, false, {}, 27, 7 * 4 + 1, 3 - 6},
        FlagCase{"no_room_for_uval", kFull4, false, {}, 24, 10 * 4 + 1, 0 - 6},
        FlagCase{"uval_just_fits", kFull4, false, {}, 30, 8 * 4 + 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LuFlagsMisc, BadModeLeavesEspAndSolution) {
  for (int mode : {0, 6}) {
    Lu s(dense_rows({{2, 1}, {1, 3}}, false), 1000);
    s.esp = 123;
    s.run(mode);
    EXPECT_EQ(s.flag, 11 * 2 + 1);
    EXPECT_EQ(s.esp, 123);
    EXPECT_EQ(s.z[1], cplx(-9.0, -9.0));
  }
}

TEST(LuFlagsMisc, LvalSmallerThanStructure) {
  Lu s(rp_test::csr_pattern(kFull4), 1000);
  s.run(5);
  ASSERT_EQ(s.flag, 0);
  s.ws.reuse_as_complex(static_cast<std::size_t>(rp::lu_factors(4, 1000, s.ws).lv), 1000);
  const rp::LuFactors f = rp::lu_factors(4, 1000, s.ws);
  ASSERT_EQ(f.nl, 6);
  int flag = 0;
  rp::znnf(4, s.row_order.data(), s.col_order.data(), s.col_pos.data(), s.a.ia.data(),
           s.a.ja.data(), s.a.av.data(), s.z.data(), s.rhs.data(), f.lrow, f.lcol, f.lval, f.nl - 1,
           f.dinv, f.urow, f.ucol, f.uval, f.uval_cap, f.xrow, f.ywork, flag, rp::LuOptions{});
  EXPECT_EQ(flag, 4 * 4 + 1);
}

// Random complex systems with a symmetric pattern, ordered by minimum degree,
// against a dense solve: mode 1, then mode 3 with a new right-hand side and
// mode 4 with the transpose.
TEST(LuRandom, AgainstDenseSolve) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int n = 2 + static_cast<int>(seed * 11 % 70);
    Lu s(rp_test::random_symmetric_pattern(n, 0.03 + 0.02 * (seed % 7), seed), 200000);
    s.min_degree();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 1; i <= n; ++i) s.rhs[i] = {u(gen), u(gen)};
    const auto d = rp_test::dense(s.a);
    auto check = [&](const std::vector<cplx>& want) {
      for (int i = 1; i <= n; ++i)
        EXPECT_LT(std::abs(s.z[i] - want[i]), 1e-13 * std::abs(want[i]) + 1e-14) << i;
    };
    s.run(1);
    ASSERT_EQ(s.flag, 0);
    check(rp_test::dense_solve(d, s.rhs));
    for (int i = 1; i <= n; ++i) s.rhs[i] = {u(gen), u(gen)};
    s.run(3);
    check(rp_test::dense_solve(d, s.rhs));
    auto dt = d;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) dt[i][j] = d[j][i];
    s.run(4);
    check(rp_test::dense_solve(dt, s.rhs));
  }
}

// Different row and column orders: rows of A stored shuffled by sigma,
// B(i, :) = A(sigma(i), :). Taking row sigma^-1(c(k)) of B as row k gives
// back the symmetric permutation of A, so B z = b' with b'(i) = b(sigma(i))
// has the solution of A z = b; the transposed solve answers B^T.
TEST(LuRandom, SeparateRowAndColumnOrders) {
  const int n = 40;
  Csr a = rp_test::random_symmetric_pattern(n, 0.08, 77);
  std::vector<int> sigma(static_cast<std::size_t>(n) + 1), sigma_inv(sigma.size());
  std::iota(sigma.begin(), sigma.end(), 0);
  std::mt19937 gen(5);
  std::shuffle(sigma.begin() + 1, sigma.end(), gen);
  for (int i = 1; i <= n; ++i) sigma_inv[sigma[i]] = i;
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia[sigma[i]]; j < a.ia[sigma[i] + 1]; ++j)
      rows[static_cast<std::size_t>(i - 1)].emplace_back(a.ja[j], a.av[j]);
  Lu s(rp_test::csr_from_rows(rows), 100000);
  Lu ref(a, 100000);
  ref.min_degree();
  s.col_order = ref.col_order;
  s.col_pos = ref.col_pos;
  for (int k = 1; k <= n; ++k) s.row_order[k] = sigma_inv[ref.row_order[k]];
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 1; i <= n; ++i) ref.rhs[i] = {u(gen), u(gen)};
  for (int i = 1; i <= n; ++i) s.rhs[i] = ref.rhs[sigma[i]];
  ref.run(1);
  s.run(1);
  ASSERT_EQ(s.flag, 0);
  ASSERT_EQ(ref.flag, 0);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(s.z[i], ref.z[i]) << i;
  s.run(4);
  EXPECT_LT(rp_test::scaled_residual(s.a, s.z.data(), s.rhs.data(), true), 1e-15);
}

TEST(LuModes, SymbolicThenNumericEqualsMode1) {
  Lu one(rp_test::random_symmetric_pattern(60, 0.06, 9), 100000);
  one.min_degree();
  for (int i = 1; i <= 60; ++i) one.rhs[i] = {std::sin(i), std::cos(3.0 * i)};
  Lu two(one.a, 100000);
  two.row_order = one.row_order;
  two.col_order = one.col_order;
  two.col_pos = one.col_pos;
  two.rhs = one.rhs;
  one.run(1);
  ASSERT_EQ(one.flag, 0);
  two.run(5);
  ASSERT_EQ(two.flag, 0);
  EXPECT_EQ(two.z[1], cplx(-9.0, -9.0));  // mode 5 solves nothing
  EXPECT_EQ(two.esp, one.esp);
  two.run(2);
  ASSERT_EQ(two.flag, 0);
  EXPECT_EQ(two.z, one.z);
  EXPECT_EQ(two.esp, one.esp);
}

// A pivot that is rounding noise against its row counts as zero, whatever
// the scale of the matrix: (1 1; 1 1+delta) has the pivot delta in row 2.
struct PivotCase {
  double delta, scale;
  int flag;
};
class LuPivot : public ::testing::TestWithParam<PivotCase> {};

TEST_P(LuPivot, NegligiblePivotIsZero) {
  const auto [delta, scale, flag] = GetParam();
  Lu s(dense_rows({{scale, scale}, {scale, scale * (1.0 + delta)}}, true), 1000);
  s.rhs[1] = scale;
  s.rhs[2] = scale * (1.0 + delta);
  s.run(1);
  EXPECT_EQ(s.flag, flag);
  if (flag == 0) {
    EXPECT_NEAR(std::abs(s.z[1]), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(s.z[2] - 1.0), 0.0, 1e-6);
  }
  // the threshold is the caller's: with 0 only an exact zero stops, with
  // 1e-8 the regular cases (delta = 1e-9) stop too
  for (double tol : {0.0, 1e-8}) {
    s.options.pivot_tol = tol;
    s.flag = -1;
    s.run(1);
    EXPECT_EQ(s.flag, tol > delta ? 8 * 2 + 2 : 0) << "pivot_tol " << tol;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, LuPivot,
                         ::testing::Values(PivotCase{1e-15, 1.0, 8 * 2 + 2},
                                           PivotCase{1e-15, 1e-30, 8 * 2 + 2},
                                           PivotCase{1e-15, 1e30, 8 * 2 + 2},
                                           PivotCase{1e-9, 1.0, 0}, PivotCase{1e-9, 1e-30, 0},
                                           PivotCase{1e-9, 1e30, 0}));

}  // namespace
