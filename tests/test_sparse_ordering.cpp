// Ordering driver: minimum-degree orderings of small patterns, the flag
// scheme, and the reordering of a matrix stored by one triangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;
using rp_test::Csr;

struct Ordered {
  int flag = -1;
  std::vector<std::int32_t> c, ic;
};

Ordered order(Csr& a, int work_size, int mode = 1) {
  rp::WorkSpace ws(std::max(work_size, 1));
  Ordered o;
  o.c.assign(static_cast<std::size_t>(a.n) + 1, -7);
  o.ic.assign(static_cast<std::size_t>(a.n) + 1, -7);
  rp::zodrv(a.n, a.ia.data(), a.ja.data(), a.av.data(), o.c.data(), o.ic.data(), work_size, ws,
            mode, o.flag);
  return o;
}

void expect_inverse(const Ordered& o, int n) {
  for (int k = 1; k <= n; ++k) {
    ASSERT_GE(o.c[k], 1);
    ASSERT_LE(o.c[k], n);
    EXPECT_EQ(o.ic[o.c[k]], k);
  }
}

struct OrderCase {
  const char* name;
  std::vector<std::vector<int>> rows;  // columns of each row, in storage order
  std::vector<int> c;                  // expected c(1..n)
};

class SmallOrderings : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SmallOrderings, PermutationAndInverse) {
  const OrderCase& t = GetParam();
  Csr a = rp_test::csr_pattern(t.rows);
  const Ordered o = order(a, 1000);
  ASSERT_EQ(o.flag, 0);
  EXPECT_EQ(std::vector<int>(o.c.begin() + 1, o.c.end()), t.c);
  expect_inverse(o, a.n);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SmallOrderings,
    ::testing::Values(
        OrderCase{"diagonal", {{1}, {2}, {3}, {4}, {5}}, {5, 4, 3, 2, 1}},
        // entries below the diagonal are not read
        OrderCase{"lower_only", {{1}, {1, 2}, {1, 2, 3}, {2, 4}, {1, 3, 4, 5}}, {5, 4, 3, 2, 1}},
        OrderCase{"chain", {{2}, {1, 3}, {2, 4}, {3, 5}, {4}}, {5, 4, 3, 2, 1}},
        OrderCase{"star", {{2, 3, 4, 5}, {1}, {1}, {1}, {1}}, {5, 4, 3, 1, 2}},
        OrderCase{"single", {{1}}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderingFlags, ListStoreFullWhileReadingRow3) {
  Csr a = rp_test::csr_pattern({{2}, {1, 3}, {2, 4}, {3, 5}, {4}});
  EXPECT_EQ(order(a, 25).flag, 9 * 5 + 3);
  // the whole chain needs list_cap >= n + 2K = 13, that is work_size >= 31
  EXPECT_EQ(order(a, 30).flag, 9 * 5 + 4);
  EXPECT_EQ(order(a, 31).flag, 0);
}

TEST(OrderingFlags, WorkSpaceTooSmall) {
  Csr a = rp_test::csr_pattern({{1, 2}, {1, 2, 3}, {2, 3}});
  // ordering: list_cap = (work_size - n)/2 must reach n
  EXPECT_EQ(order(a, 8).flag, 10 * 3 + 1);
  // reordering: work_size must hold n + nnz slots
  Csr upper = rp_test::csr_pattern({{1, 2}, {2, 3}, {3}});
  Ordered o;
  o.c = {0, 1, 2, 3};
  o.ic = {0, 1, 2, 3};
  rp::WorkSpace ws(16);
  rp::zodrv(3, upper.ia.data(), upper.ja.data(), upper.av.data(), o.c.data(), o.ic.data(),
            3 + 5 - 1, ws, 3, o.flag);
  EXPECT_EQ(o.flag, 10 * 3 + 1);
  rp::zodrv(3, upper.ia.data(), upper.ja.data(), upper.av.data(), o.c.data(), o.ic.data(), 3 + 5,
            ws, 3, o.flag);
  EXPECT_EQ(o.flag, 0);
}

TEST(OrderingFlags, BadModeTouchesNothing) {
  for (int mode : {0, 6}) {
    Csr a = rp_test::csr_pattern({{1, 3}, {2}, {1, 3}});
    const Csr before = a;
    const Ordered o = order(a, 1000, mode);
    EXPECT_EQ(o.flag, 11 * 3 + 1) << "mode " << mode;
    EXPECT_EQ(o.c, std::vector<std::int32_t>(4, -7));
    EXPECT_EQ(o.ic, std::vector<std::int32_t>(4, -7));
    EXPECT_EQ(a.ia, before.ia);
    EXPECT_EQ(a.ja, before.ja);
    EXPECT_EQ(a.av, before.av);
  }
}

// The ordering reads the strict upper triangle only: a symmetric pattern
// stored in full and the same pattern stored by its upper triangle give the
// same permutation; every result is a permutation with its inverse.
TEST(OrderingRandom, UpperTriangleDecidesAndResultIsPermutation) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const int n = 5 + static_cast<int>(seed * 7 % 90);
    const double density = 0.02 + 0.2 * ((seed * 13) % 10) / 10.0;
    Csr full = rp_test::random_symmetric_pattern(n, density, seed);
    std::vector<std::vector<int>> up(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
      for (int j = full.ia[i]; j < full.ia[i + 1]; ++j)
        if (full.ja[j] >= i) up[static_cast<std::size_t>(i - 1)].push_back(full.ja[j]);
    Csr upper = rp_test::csr_pattern(up);
    const Ordered a = order(full, 20000);
    const Ordered b = order(upper, 20000);
    ASSERT_EQ(a.flag, 0) << "seed " << seed;
    ASSERT_EQ(b.flag, 0) << "seed " << seed;
    expect_inverse(a, n);
    EXPECT_EQ(a.c, b.c) << "seed " << seed;
  }
}

// Reordering: entries (i, j) and (j, i) are held once; afterwards every entry
// lies in the row of whichever end comes first in the order, each row keeps
// its entries in their previous storage order, and with diag_first the
// diagonal entry leads its row.
struct Entry {
  int row, col;
  cplx v;
  bool operator==(const Entry&) const = default;
};

std::vector<std::vector<Entry>> expected_rows(const Csr& a, const std::vector<std::int32_t>& ic,
                                              bool diag_first) {
  std::vector<std::vector<Entry>> rows(static_cast<std::size_t>(a.n) + 1);
  for (int i = 1; i <= a.n; ++i)
    for (int j = a.ia[i]; j < a.ia[i + 1]; ++j) {
      const int c = a.ja[j];
      const Entry e = ic[c] < ic[i] ? Entry{c, i, a.av[j]} : Entry{i, c, a.av[j]};
      rows[e.row].push_back(e);
    }
  if (diag_first)
    for (auto& r : rows)
      std::stable_partition(r.begin(), r.end(), [](const Entry& e) { return e.row == e.col; });
  return rows;
}

Csr one_triangle_matrix() {
  // 4 x 4, each off-diagonal pair held once, some below the diagonal, the
  // diagonal not always first
  std::vector<std::vector<std::pair<int, cplx>>> rows = {
      {{1, {11, 0}}, {3, {13, 1}}},
      {{1, {21, -1}}, {2, {22, 0}}, {4, {24, 2}}},
      {{3, {33, 0}}, {2, {32, -2}}},
      {{1, {41, 3}}, {4, {44, 0}}, {3, {43, -3}}}};
  return rp_test::csr_from_rows(rows);
}

TEST(Reordering, ModesTwoToFive) {
  const std::vector<std::int32_t> given_c = {0, 3, 1, 4, 2};
  std::vector<std::int32_t> given_ic(5);
  for (int k = 1; k <= 4; ++k) given_ic[given_c[k]] = k;
  for (int mode = 2; mode <= 5; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Csr a = one_triangle_matrix();
    const Csr orig = a;
    std::vector<std::int32_t> c = given_c, ic = given_ic;
    if (mode == 2 || mode == 4) {
      Csr b = orig;  // the order of mode 1 on the same matrix
      const Ordered o = order(b, 100, 1);
      c = o.c;
      ic = o.ic;
      c[0] = ic[0] = 0;
    }
    std::vector<std::int32_t> c_out = given_c, ic_out = given_ic;
    c_out[0] = ic_out[0] = 0;
    rp::WorkSpace ws(100);
    int flag = -1;
    rp::zodrv(4, a.ia.data(), a.ja.data(), a.av.data(), c_out.data(), ic_out.data(), 100, ws, mode,
              flag);
    ASSERT_EQ(flag, 0);
    EXPECT_EQ(c_out, c);
    EXPECT_EQ(ic_out, ic);
    const auto want = expected_rows(orig, ic, mode >= 4);
    ASSERT_EQ(a.ia[5], orig.ia[5]);
    for (int r = 1; r <= 4; ++r) {
      std::vector<Entry> got;
      for (int j = a.ia[r]; j < a.ia[r + 1]; ++j) {
        got.push_back({r, a.ja[j], a.av[j]});
        EXPECT_GE(ic[a.ja[j]], ic[r]) << "entry below the diagonal in row " << r;
      }
      EXPECT_EQ(got, want[r]) << "row " << r;
    }
  }
}

}  // namespace
