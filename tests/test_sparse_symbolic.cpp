// The symbolic factorization znsf against a plain version that inserts every
// column of the row being analysed into a sorted linked list, searching from
// its head: the same structures of L and U, the same prune bounds, and the
// same flag, on random patterns (symmetric and not, with separate row and
// column orders), rows longer than the ones znsf sorts before linking, the
// assembled grids, and matrices that fail (an empty row, a column given twice
// in a short and in a long row, a structurally zero pivot, full stores).
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp::i32;
using rp_test::Csr;

// The row as a sorted linked list: rowlist[n+1] is the head, n+1 the end.
void znsf_list(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
               i32* lrow, i32* lcol, int lcol_cap, i32* urow, i32* ucol, int ucol_cap,
               i32* rowlist, i32* prune, int& flag) {
  const int head = n + 1;
  int lcount = 0, ucount = 0;
  lrow[1] = 1;
  urow[1] = 1;
  for (int k = 1; k <= n; ++k) {
    rowlist[head] = head;
    const int r = row_order[k];
    if (ia[r + 1] <= ia[r]) {
      flag = n + r;
      return;
    }
    for (int j = ia[r]; j < ia[r + 1]; ++j) {
      const int m = col_pos[ja[j]];
      int prev = head, cur = rowlist[prev];
      while (cur < m) {
        prev = cur;
        cur = rowlist[cur];
      }
      if (cur == m) {
        flag = 2 * n + r;
        return;
      }
      rowlist[prev] = m;
      rowlist[m] = cur;
    }
    int i = rowlist[head];
    while (i < k) {
      if (++lcount > lcol_cap) {
        flag = 3 * n + k;
        return;
      }
      lcol[lcount] = i;
      const int last = prune[i];
      int prev = i;
      for (int j = urow[i]; j <= last; ++j) {
        const int m = ucol[j];
        if (m == k) prune[i] = j;
        int cur = rowlist[prev];
        while (cur < m) {
          prev = cur;
          cur = rowlist[cur];
        }
        if (cur != m) {
          rowlist[prev] = m;
          rowlist[m] = cur;
        }
        prev = m;
      }
      i = rowlist[i];
    }
    if (i != k) {
      flag = 5 * n + k;
      return;
    }
    for (int m = rowlist[k]; m != head; m = rowlist[m]) {
      if (++ucount > ucol_cap) {
        flag = 6 * n + k;
        return;
      }
      ucol[ucount] = m;
    }
    prune[k] = ucount;
    lrow[k + 1] = lcount + 1;
    urow[k + 1] = ucount + 1;
  }
  flag = 0;
}

struct Structure {
  int flag = -1;
  std::vector<i32> lrow, lcol, urow, ucol, prune;
};

using Symbolic = decltype(&rp::znsf);

Structure analyse(Symbolic f, const Csr& a, const std::vector<i32>& row_order,
                  const std::vector<i32>& col_pos, int lcol_cap, int ucol_cap) {
  const int n = a.n;
  Structure s;
  s.lrow.assign(static_cast<std::size_t>(n) + 2, -7);
  s.urow = s.lrow;
  s.prune.assign(static_cast<std::size_t>(n) + 1, -7);
  s.lcol.assign(static_cast<std::size_t>(lcol_cap) + 1, -7);
  s.ucol.assign(static_cast<std::size_t>(ucol_cap) + 1, -7);
  std::vector<i32> rowlist(static_cast<std::size_t>(n) + 2, -7);
  f(n, row_order.data(), col_pos.data(), a.ia.data(), a.ja.data(), s.lrow.data(), s.lcol.data(),
    lcol_cap, s.urow.data(), s.ucol.data(), ucol_cap, rowlist.data(), s.prune.data(), s.flag);
  return s;
}

void expect_same(const Structure& got, const Structure& want) {
  EXPECT_EQ(got.flag, want.flag);
  EXPECT_EQ(got.lrow, want.lrow);
  EXPECT_EQ(got.urow, want.urow);
  EXPECT_EQ(got.lcol, want.lcol);
  EXPECT_EQ(got.ucol, want.ucol);
  EXPECT_EQ(got.prune, want.prune);
}

std::vector<i32> identity(int n) {
  std::vector<i32> v(static_cast<std::size_t>(n) + 1);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

std::vector<i32> shuffled(int n, unsigned seed) {
  std::vector<i32> v = identity(n);
  std::mt19937 gen(seed);
  std::shuffle(v.begin() + 1, v.end(), gen);
  return v;
}

std::vector<i32> inverse(const std::vector<i32>& p) {
  std::vector<i32> q(p.size());
  for (std::size_t i = 1; i < p.size(); ++i) q[static_cast<std::size_t>(p[i])] = static_cast<i32>(i);
  return q;
}

// Random pattern, diagonal included unless told otherwise, symmetric or not;
// rows listed in a shuffled order.
Csr pattern(int n, double density, bool symmetric, bool diagonal, unsigned seed) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution keep(density);
  std::vector<std::vector<int>> cols(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = symmetric ? i : 1; j <= n; ++j) {
      if (!(i == j ? diagonal : keep(gen))) continue;
      cols[static_cast<std::size_t>(i - 1)].push_back(j);
      if (symmetric && j != i) cols[static_cast<std::size_t>(j - 1)].push_back(i);
    }
  for (auto& c : cols) std::shuffle(c.begin(), c.end(), gen);
  return rp_test::csr_pattern(cols);
}

// An arrow: a diagonal, with the first `dense` rows and columns full.
Csr arrow(int n, int dense, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::vector<int>> cols(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i == j || i <= dense || j <= dense) cols[static_cast<std::size_t>(i - 1)].push_back(j);
  for (auto& c : cols) std::shuffle(c.begin(), c.end(), gen);
  return rp_test::csr_pattern(cols);
}

struct Case {
  std::string name;
  Csr a;
  std::vector<i32> row_order, col_pos;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const int n = 5 + static_cast<int>(seed * 37 % 300);
    const double d = 0.004 + 0.01 * (seed % 5);
    const std::string s = std::to_string(seed);
    v.push_back({"symmetric_" + s, pattern(n, d, true, true, seed), identity(n), identity(n)});
    const auto p = shuffled(n, seed + 100);
    v.push_back({"symmetric_permuted_" + s, pattern(n, d, true, true, seed), p, inverse(p)});
    // A(p(k), q(m)) = B(k, m) for an unsymmetric B with its diagonal: taken in
    // the row order p and the column order q, A is B again
    const auto q = shuffled(n, seed + 200);
    const Csr b = pattern(n, d, false, true, seed);
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k)
      for (int j = b.ia[k]; j < b.ia[k + 1]; ++j)
        rows[static_cast<std::size_t>(p[k] - 1)].push_back(q[static_cast<std::size_t>(b.ja[j])]);
    v.push_back({"unsymmetric_two_orders_" + s, rp_test::csr_pattern(rows), p, inverse(q)});
  }
  // rows of 300 to 600 columns, in the natural and in a shuffled order
  for (int dense : {1, 3}) {
    const auto p = shuffled(600, 7u + static_cast<unsigned>(dense));
    v.push_back({"arrow_" + std::to_string(dense), arrow(600, dense, 5), identity(600),
                 identity(600)});
    v.push_back({"arrow_permuted_" + std::to_string(dense), arrow(300, dense, 6),
                 shuffled(300, 9), inverse(shuffled(300, 9))});
  }
  // the assembled grids in their minimum-degree order
  for (int g : {1, 3, 20}) {
    const auto e = rp_test::expected("a_permafrost_uniform_20");
    const auto f = rp_test::fe_system(g, g, e["h"].get<double>(), e["omega"].get<double>(),
                                      rp_test::cell_from_json(e["cell11"]));
    std::vector<i32> c(static_cast<std::size_t>(f.a.n) + 1), ic(c.size());
    rp::WorkSpace ws(rp::kWorkSize);
    Csr b = f.a;
    int flag = 0;
    rp::zodrv(f.a.n, b.ia.data(), b.ja.data(), b.av.data(), c.data(), ic.data(), rp::kWorkSize, ws,
              1, flag);
    EXPECT_EQ(flag, 0);
    v.push_back({"grid_" + std::to_string(g), f.a, c, ic});
  }
  return v;
}

TEST(Symbolic, SameStructureAsSortedList) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int cap = c.a.n * c.a.n + 10;
    const Structure want = analyse(znsf_list, c.a, c.row_order, c.col_pos, cap, cap);
    ASSERT_EQ(want.flag, 0);
    expect_same(analyse(rp::znsf, c.a, c.row_order, c.col_pos, cap, cap), want);
  }
}

// Full stores: capacities from none to one short of the need give the flag
// of the row where the store overflows, for L and for U.
TEST(Symbolic, FullStores) {
  const Csr a = pattern(60, 0.05, true, true, 9);
  const auto row_order = shuffled(60, 3);
  const auto col_pos = inverse(row_order);
  const int big = 4000;
  const Structure full = analyse(znsf_list, a, row_order, col_pos, big, big);
  ASSERT_EQ(full.flag, 0);
  const int nl = full.lrow[61] - 1, nu = full.urow[61] - 1;
  for (int cap = 0; cap < nl; cap += std::max(1, nl / 23)) {
    SCOPED_TRACE("lcol_cap " + std::to_string(cap));
    const Structure want = analyse(znsf_list, a, row_order, col_pos, cap, big);
    EXPECT_GT(want.flag, 3 * 60);
    expect_same(analyse(rp::znsf, a, row_order, col_pos, cap, big), want);
  }
  for (int cap = 0; cap < nu; cap += std::max(1, nu / 23)) {
    SCOPED_TRACE("ucol_cap " + std::to_string(cap));
    const Structure want = analyse(znsf_list, a, row_order, col_pos, big, cap);
    EXPECT_GT(want.flag, 6 * 60);
    expect_same(analyse(rp::znsf, a, row_order, col_pos, big, cap), want);
  }
}

// Matrices the symbolic step rejects, each at its row.
TEST(Symbolic, Rejected) {
  std::vector<Case> bad;
  // row 4 of 6 without entries
  bad.push_back({"empty_row", rp_test::csr_pattern({{1, 2}, {2}, {3, 1}, {}, {5}, {6, 1}}),
                 identity(6), identity(6)});
  // row 3 holds column 2 twice
  bad.push_back({"column_twice", rp_test::csr_pattern({{1}, {2, 3}, {3, 2, 2}, {4}}), identity(4),
                 identity(4)});
  // a row of 400 columns, one of them twice, after a regular row
  std::vector<std::vector<int>> long_rows(401);
  for (int i = 1; i <= 401; ++i) long_rows[static_cast<std::size_t>(i - 1)].push_back(i);
  for (int j = 2; j <= 400; ++j) long_rows[1].push_back(j == 2 ? 1 : j);
  long_rows[1].push_back(377);
  bad.push_back({"column_twice_in_long_row", rp_test::csr_pattern(long_rows), identity(401),
                 identity(401)});
  // no diagonal in rows 2 and 5, and none arises by fill
  bad.push_back({"no_diagonal", rp_test::csr_pattern({{1, 3}, {4}, {3}, {4}, {1}}), identity(5),
                 identity(5)});
  // random patterns without diagonals, in two orders
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const auto p = shuffled(80, seed);
    bad.push_back({"random_no_diagonal_" + std::to_string(seed),
                   pattern(80, 0.01 * seed, seed % 2 == 0, false, seed), p, inverse(p)});
  }
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    const Structure want = analyse(znsf_list, c.a, c.row_order, c.col_pos, 200000, 200000);
    EXPECT_NE(want.flag, 0);
    expect_same(analyse(rp::znsf, c.a, c.row_order, c.col_pos, 200000, 200000), want);
  }
}

}  // namespace
