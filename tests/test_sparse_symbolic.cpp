// The symbolic factorization znsf against dense boolean elimination: the
// same structures of L and U, the prune bounds their definition gives, and
// the same flag, on random patterns (symmetric and not, with separate row and
// column orders), rows longer than the ones znsf sorts before linking, the
// assembled grids, and matrices that fail (an empty row, a column given twice
// in a short and in a long row, a structurally zero pivot, full stores).
#include <gtest/gtest.h>

#include <cstdint>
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

// Structures of L and U, 1-based, and the flag. rows_done rows were
// finished before a failure (all n on success); only they are compared, and
// the prune bounds only on success.
struct Structure {
  int flag = -1;
  int rows_done = 0;
  std::vector<i32> lrow, lcol, urow, ucol, prune;
};

// What znsf writes, with stores of the given capacities.
Structure analyse(const Csr& a, const std::vector<i32>& row_order, const std::vector<i32>& col_pos,
                  int lcol_cap, int ucol_cap) {
  const int n = a.n;
  Structure s;
  s.lrow.assign(static_cast<std::size_t>(n) + 2, -7);
  s.urow = s.lrow;
  s.prune.assign(static_cast<std::size_t>(n) + 1, -7);
  s.lcol.assign(static_cast<std::size_t>(lcol_cap) + 1, -7);
  s.ucol.assign(static_cast<std::size_t>(ucol_cap) + 1, -7);
  std::vector<i32> rowlist(static_cast<std::size_t>(n) + 2, -7);
  rp::znsf(n, row_order.data(), col_pos.data(), a.ia.data(), a.ja.data(), s.lrow.data(),
           s.lcol.data(), lcol_cap, s.urow.data(), s.ucol.data(), ucol_cap, rowlist.data(),
           s.prune.data(), s.flag);
  return s;
}

// The same from the definition, by dense boolean elimination of the pattern
// of M(k, m) = A(row_order(k), col_order(m)): row k, once it holds M's row,
// takes the pattern of U row i for each i < k that it holds, i increasing
// (fill at columns below k is met later in the same pass). L row k is then
// its columns below k, U row k those above. The prune bound of U row i is
// the position of its first column m whose L row holds i (a later row that
// needs row i beyond m gets it through row m), the last position of the row
// when there is none. The checks come in the order of the routine: per row,
// no entry, a column twice, L overflow, no diagonal, U overflow.
Structure eliminate(const Csr& a, const std::vector<i32>& row_order,
                    const std::vector<i32>& col_pos, int lcol_cap, int ucol_cap) {
  const int n = a.n;
  const std::size_t words = static_cast<std::size_t>(n) / 64 + 1;
  std::vector<std::vector<std::uint64_t>> bits(static_cast<std::size_t>(n) + 1,
                                               std::vector<std::uint64_t>(words, 0));
  auto has = [&](int k, int m) { return (bits[k][m / 64] >> (m % 64) & 1) != 0; };
  auto set = [&](int k, int m) { bits[k][m / 64] |= std::uint64_t{1} << (m % 64); };
  Structure s;
  s.lrow.assign(static_cast<std::size_t>(n) + 2, -7);
  s.urow = s.lrow;
  s.lrow[1] = s.urow[1] = 1;
  s.lcol.assign(1, -7);
  s.ucol.assign(1, -7);
  for (int k = 1; k <= n; ++k) {
    const int r = row_order[k];
    if (a.ia[r + 1] <= a.ia[r]) {
      s.flag = n + r;
      return s;
    }
    for (int j = a.ia[r]; j < a.ia[r + 1]; ++j) {
      const int m = col_pos[a.ja[j]];
      if (has(k, m)) {
        s.flag = 2 * n + r;
        return s;
      }
      set(k, m);
    }
    for (int i = 1; i < k; ++i) {
      if (!has(k, i)) continue;
      if (static_cast<int>(s.lcol.size()) > lcol_cap) {
        s.flag = 3 * n + k;
        return s;
      }
      s.lcol.push_back(i);
      for (int m = i + 1; m <= n; ++m)
        if (has(i, m)) set(k, m);
    }
    if (!has(k, k)) {
      s.flag = 5 * n + k;
      return s;
    }
    for (int m = k + 1; m <= n; ++m) {
      if (!has(k, m)) continue;
      if (static_cast<int>(s.ucol.size()) > ucol_cap) {
        s.flag = 6 * n + k;
        return s;
      }
      s.ucol.push_back(m);
    }
    s.lrow[k + 1] = static_cast<i32>(s.lcol.size());
    s.urow[k + 1] = static_cast<i32>(s.ucol.size());
    s.rows_done = k;
  }
  s.prune.assign(static_cast<std::size_t>(n) + 1, -7);
  for (int i = 1; i <= n; ++i) {
    s.prune[i] = s.urow[i + 1] - 1;
    for (int j = s.urow[i]; j < s.urow[i + 1]; ++j)
      if (has(s.ucol[j], i)) {
        s.prune[i] = j;
        break;
      }
  }
  s.flag = 0;
  return s;
}

// znsf against elimination: the flag, and the rows finished before it.
void expect_as_eliminated(const Csr& a, const std::vector<i32>& row_order,
                          const std::vector<i32>& col_pos, int lcol_cap, int ucol_cap) {
  const Structure want = eliminate(a, row_order, col_pos, lcol_cap, ucol_cap);
  const Structure got = analyse(a, row_order, col_pos, lcol_cap, ucol_cap);
  ASSERT_EQ(got.flag, want.flag);
  const std::size_t done = static_cast<std::size_t>(want.rows_done);
  auto head = [](const std::vector<i32>& v, std::size_t len) {
    return std::vector<i32>(v.begin() + 1, v.begin() + 1 + static_cast<std::ptrdiff_t>(len));
  };
  EXPECT_EQ(head(got.lrow, done + 1), head(want.lrow, done + 1));
  EXPECT_EQ(head(got.urow, done + 1), head(want.urow, done + 1));
  EXPECT_EQ(head(got.lcol, want.lcol.size() - 1), head(want.lcol, want.lcol.size() - 1));
  EXPECT_EQ(head(got.ucol, want.ucol.size() - 1), head(want.ucol, want.ucol.size() - 1));
  if (want.flag == 0) {
    EXPECT_EQ(head(got.prune, done), head(want.prune, done));
  }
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
  for (std::size_t i = 1; i < p.size(); ++i)
    q[static_cast<std::size_t>(p[i])] = static_cast<i32>(i);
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
    v.push_back(
        {"arrow_" + std::to_string(dense), arrow(600, dense, 5), identity(600), identity(600)});
    v.push_back({"arrow_permuted_" + std::to_string(dense), arrow(300, dense, 6), shuffled(300, 9),
                 inverse(shuffled(300, 9))});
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

TEST(Symbolic, SameStructureAsElimination) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int cap = c.a.n * c.a.n + 10;
    expect_as_eliminated(c.a, c.row_order, c.col_pos, cap, cap);
  }
}

// Full stores: capacities from none to one short of the need give the flag
// of the row where the store overflows, for L and for U.
TEST(Symbolic, FullStores) {
  const Csr a = pattern(60, 0.05, true, true, 9);
  const auto row_order = shuffled(60, 3);
  const auto col_pos = inverse(row_order);
  const int big = 4000;
  const Structure full = eliminate(a, row_order, col_pos, big, big);
  ASSERT_EQ(full.flag, 0);
  const int nl = full.lrow[61] - 1, nu = full.urow[61] - 1;
  ASSERT_GT(nl, 23);
  for (int cap = 0; cap < nl; cap += std::max(1, nl / 23)) {
    SCOPED_TRACE("lcol_cap " + std::to_string(cap));
    EXPECT_GT(eliminate(a, row_order, col_pos, cap, big).flag, 3 * 60);
    expect_as_eliminated(a, row_order, col_pos, cap, big);
  }
  for (int cap = 0; cap < nu; cap += std::max(1, nu / 23)) {
    SCOPED_TRACE("ucol_cap " + std::to_string(cap));
    EXPECT_GT(eliminate(a, row_order, col_pos, big, cap).flag, 6 * 60);
    expect_as_eliminated(a, row_order, col_pos, big, cap);
  }
  // exactly the need fits
  expect_as_eliminated(a, row_order, col_pos, nl, nu);
}

// Matrices the symbolic step rejects, each at its row.
TEST(Symbolic, Rejected) {
  struct Bad {
    Case c;
    int flag;  // 0: as elimination finds it
  };
  std::vector<Bad> bad;
  // row 4 of 6 without entries
  bad.push_back({{"empty_row", rp_test::csr_pattern({{1, 2}, {2}, {3, 1}, {}, {5}, {6, 1}}),
                  identity(6), identity(6)},
                 6 + 4});
  // row 3 holds column 2 twice
  bad.push_back({{"column_twice", rp_test::csr_pattern({{1}, {2, 3}, {3, 2, 2}, {4}}), identity(4),
                  identity(4)},
                 2 * 4 + 3});
  // a row of 400 columns, one of them twice, after a regular row
  std::vector<std::vector<int>> long_rows(401);
  for (int i = 1; i <= 401; ++i) long_rows[static_cast<std::size_t>(i - 1)].push_back(i);
  for (int j = 2; j <= 400; ++j) long_rows[1].push_back(j == 2 ? 1 : j);
  long_rows[1].push_back(377);
  bad.push_back(
      {{"column_twice_in_long_row", rp_test::csr_pattern(long_rows), identity(401), identity(401)},
       2 * 401 + 2});
  // no diagonal in rows 2 and 5, and none arises by fill
  bad.push_back({{"no_diagonal", rp_test::csr_pattern({{1, 3}, {4}, {3}, {4}, {1}}), identity(5),
                  identity(5)},
                 5 * 5 + 2});
  // random patterns without diagonals, in two orders
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const auto p = shuffled(80, seed);
    std::string name = "random_no_diagonal_";
    name += std::to_string(seed);
    bad.push_back({{name, pattern(80, 0.01 * seed, seed % 2 == 0, false, seed), p, inverse(p)}, 0});
  }
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.c.name);
    const Structure want = eliminate(b.c.a, b.c.row_order, b.c.col_pos, 200000, 200000);
    if (b.flag != 0) {
      EXPECT_EQ(want.flag, b.flag);
    } else {
      EXPECT_NE(want.flag, 0);
    }
    expect_as_eliminated(b.c.a, b.c.row_order, b.c.col_pos, 200000, 200000);
  }
}

}  // namespace
