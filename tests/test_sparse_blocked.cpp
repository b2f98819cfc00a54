// The blocked numeric factorization against the plain row-by-row loop (level
// 0): for every kernel level this processor offers and a table of panel and
// block sizes, the factors L and U, the pivots and z must be the same bits,
// and a failing system the same flag. Systems: assembled finite-element
// grids up to the largest, random patterns (symmetric, block-structured,
// unsymmetric), separate row and column orders, a dense matrix, and work
// spaces from the smallest that fits upwards.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sparse/sparse.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;
using rp_test::Csr;

// A system with its orders.
struct System {
  std::string name;
  Csr a;
  std::vector<std::int32_t> row_order, col_order, col_pos;
  std::vector<cplx> rhs;
};

// Everything zndrv leaves: flag, esp, the factors and z.
struct Factors {
  int flag = -1, esp = -1;
  std::vector<cplx> lval, dinv, uval, z;
};

bool same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

Factors factor(const System& s, int work_size, int level, rp::LuBlocking blocking = {},
               rp::LuStats* stats = nullptr) {
  rp::LuOptions options;
  options.kernel_level = level;
  options.blocking = blocking;
  options.stats = stats;
  const int n = s.a.n;
  // one work space of the run's size, kept; smaller ones made on demand
  static rp::WorkSpace run_size(rp::kWorkSize);
  std::unique_ptr<rp::WorkSpace> own;
  if (work_size != rp::kWorkSize) own = std::make_unique<rp::WorkSpace>(work_size);
  rp::WorkSpace& ws = own ? *own : run_size;
  Factors f;
  f.z.assign(static_cast<std::size_t>(n) + 1, cplx{-9.0, -9.0});
  rp::zndrv(n, s.row_order.data(), s.col_order.data(), s.col_pos.data(), s.a.ia.data(),
            s.a.ja.data(), s.a.av.data(), s.rhs.data(), f.z.data(), work_size, ws, f.esp, 1, f.flag,
            options);
  if (f.flag != 0) return f;
  const rp::LuFactors lu = rp::lu_factors(n, work_size, ws);
  f.lval.assign(lu.lval + 1, lu.lval + 1 + lu.nl);
  f.dinv.assign(lu.dinv + 1, lu.dinv + 1 + n);
  f.uval.assign(lu.uval + 1, lu.uval + 1 + lu.nu);
  return f;
}

void expect_same(const Factors& got, const Factors& want) {
  ASSERT_EQ(got.flag, want.flag);
  EXPECT_EQ(got.esp, want.esp);
  EXPECT_TRUE(same_bits(got.lval, want.lval)) << "L differs";
  EXPECT_TRUE(same_bits(got.dinv, want.dinv)) << "pivots differ";
  EXPECT_TRUE(same_bits(got.uval, want.uval)) << "U differs";
  if (want.flag == 0) {
    EXPECT_TRUE(same_bits(got.z, want.z)) << "z differs";
  }
}

std::vector<std::int32_t> identity(int n) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n) + 1);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Orders by minimum degree, as the run does.
System ordered(std::string name, Csr a) {
  System s{std::move(name), std::move(a), {}, {}, {}, {}};
  const int n = s.a.n;
  s.row_order = identity(n);
  s.col_pos = identity(n);
  rp::WorkSpace ws(rp::kWorkSize);
  Csr b = s.a;
  int flag = 0;
  rp::zodrv(n, b.ia.data(), b.ja.data(), b.av.data(), s.row_order.data(), s.col_pos.data(),
            rp::kWorkSize, ws, 1, flag);
  EXPECT_EQ(flag, 0);
  s.col_order = s.row_order;
  s.rhs.assign(static_cast<std::size_t>(n) + 1, cplx{});
  for (int i = 1; i <= n; ++i) s.rhs[i] = {std::sin(0.7 * i), std::cos(1.3 * i)};
  return s;
}

System fe(const char* case_name, int g) {
  const auto e = rp_test::expected(case_name);
  const auto f = rp_test::fe_system(g, g, e["h"].get<double>(), e["omega"].get<double>(),
                                    rp_test::cell_from_json(e["cell11"]));
  System s = ordered(std::string(case_name).substr(0, 1) + "_fe_" + std::to_string(g), f.a);
  s.rhs = f.rhs;
  return s;
}

// Each vertex of a random graph becomes a block of `size` unknowns coupled
// densely to its own block and to the blocks of its neighbours: groups of
// rows with identical structure, as the finite-element grids have.
Csr block_pattern(int vertices, int size, double density, unsigned seed) {
  const Csr g = rp_test::random_symmetric_pattern(vertices, density, seed);
  std::mt19937 gen(seed + 1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(vertices * size));
  for (int v = 1; v <= vertices; ++v)
    for (int j = g.ia[v]; j < g.ia[v + 1]; ++j)
      for (int a = 0; a < size; ++a)
        for (int b = 0; b < size; ++b) {
          const int row = (v - 1) * size + a + 1, col = (g.ja[j] - 1) * size + b + 1;
          const cplx val = row == col ? cplx(4.0 * size * (g.ia[v + 1] - g.ia[v]), u(gen))
                                      : cplx(u(gen), u(gen));
          rows[static_cast<std::size_t>(row - 1)].emplace_back(col, val);
        }
  return rp_test::csr_from_rows(rows);
}

// A random pattern that is not symmetric, with a dominant diagonal.
Csr unsymmetric(int n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::bernoulli_distribution keep(density);
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (i == j)
        rows[static_cast<std::size_t>(i - 1)].emplace_back(j, cplx(3.0 * n, u(gen)));
      else if (keep(gen))
        rows[static_cast<std::size_t>(i - 1)].emplace_back(j, cplx(u(gen), u(gen)));
  return rp_test::csr_from_rows(rows);
}

// Rows of an ordered system stored in a shuffled order, taken back through a
// row order that differs from the column order.
System shuffled_rows(const System& base, unsigned seed) {
  const int n = base.a.n;
  std::vector<int> sigma(static_cast<std::size_t>(n) + 1), sigma_inv(sigma.size());
  std::iota(sigma.begin(), sigma.end(), 0);
  std::mt19937 gen(seed);
  std::shuffle(sigma.begin() + 1, sigma.end(), gen);
  for (int i = 1; i <= n; ++i) sigma_inv[sigma[i]] = i;
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = base.a.ia[sigma[i]]; j < base.a.ia[sigma[i] + 1]; ++j)
      rows[static_cast<std::size_t>(i - 1)].emplace_back(base.a.ja[j], base.a.av[j]);
  System s = base;
  s.name = base.name + "_rows_shuffled";
  s.a = rp_test::csr_from_rows(rows);
  for (int k = 1; k <= n; ++k) s.row_order[k] = sigma_inv[base.row_order[k]];
  for (int i = 1; i <= n; ++i) s.rhs[i] = base.rhs[sigma[i]];
  return s;
}

System in_identity_order(std::string name, Csr a) {
  System s{std::move(name), std::move(a), {}, {}, {}, {}};
  const int n = s.a.n;
  s.row_order = s.col_order = s.col_pos = identity(n);
  s.rhs.assign(static_cast<std::size_t>(n) + 1, cplx{1.0, -0.5});
  return s;
}

std::vector<System> systems() {
  std::vector<System> v;
  v.push_back(fe("a_permafrost_uniform_20", 3));
  v.push_back(fe("b_shaley_uniform_20_t", 10));
  v.push_back(fe("e_permafrost_uniform_60", 14));
  v.push_back(ordered("random_symmetric", rp_test::random_symmetric_pattern(150, 0.04, 3)));
  v.push_back(ordered("blocks_of_5", block_pattern(40, 5, 0.08, 11)));
  v.push_back(ordered("blocks_of_3", block_pattern(60, 3, 0.05, 12)));
  v.push_back(shuffled_rows(v[4], 21));
  v.push_back(in_identity_order("unsymmetric", unsymmetric(120, 0.05, 31)));
  std::vector<std::vector<cplx>> dense(40, std::vector<cplx>(40));
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j)
      dense[i][j] = i == j ? cplx(100.0, 1.0) : cplx(std::sin(i + 2.0 * j), std::cos(3.0 * i - j));
  std::vector<std::vector<std::pair<int, cplx>>> rows;
  for (int i = 0; i < 40; ++i) {
    rows.emplace_back();
    for (int j = 0; j < 40; ++j) rows.back().emplace_back(j + 1, dense[i][j]);
  }
  v.push_back(in_identity_order("dense_40", rp_test::csr_from_rows(rows)));
  return v;
}

// Panel rows and block sizes: the default, the smallest, odd sizes that cut
// groups and chains at every place, and the largest.
const rp::LuBlocking kBlockings[] = {{32, 16}, {1, 1}, {2, 3},   {3, 64},
                                     {64, 2},  {5, 7}, {16, 32}, {64, 64}};

TEST(LuBlocked, SameBitsAsRowByRow) {
  const int widest = rp::lu_widest_kernel_level();
  for (const System& s : systems()) {
    SCOPED_TRACE(s.name);
    const int work_size = 40 * s.a.nnz() + 1000;
    const Factors want = factor(s, work_size, 0);
    ASSERT_EQ(want.flag, 0);
    for (int level = 1; level <= widest; ++level)
      for (const rp::LuBlocking& b : kBlockings) {
        SCOPED_TRACE(std::string(rp::lu_kernel_name(level)) + ", block " +
                     std::to_string(b.block_sources) + ", panel " + std::to_string(b.panel_rows));
        expect_same(factor(s, work_size, level, b), want);
      }
  }
}

// From the smallest work space that holds the factors (where the blocked form
// has no room and the row-by-row loop runs) upwards through the sizes where
// only a few panel rows fit: always the same bits.
TEST(LuBlocked, AnyWorkSpaceSize) {
  const System s = ordered("blocks_of_5", block_pattern(30, 5, 0.1, 5));
  const Factors big = factor(s, 1000000, 0);
  ASSERT_EQ(big.flag, 0);
  const int smallest = 1000000 - big.esp;
  for (int extra : {0, 1, 7, 40, 100, 300, 1000, 5000}) {
    SCOPED_TRACE("work space " + std::to_string(smallest + extra));
    const Factors want = factor(s, smallest + extra, 0);
    ASSERT_EQ(want.flag, 0);
    EXPECT_EQ(want.esp, extra);
    EXPECT_TRUE(same_bits(want.uval, big.uval) && same_bits(want.z, big.z));
    expect_same(factor(s, smallest + extra, rp::lu_widest_kernel_level()), want);
  }
}

// A failing pivot stops at the same row at every level, and the negligible-
// pivot rule decides alike near its threshold, with complex entries whose
// modulus is up to sqrt(2) times their larger part, and with entries that are
// not finite (an infinite entry lets the pivot pass; a NaN entry does not
// count towards the row's largest modulus).
TEST(LuBlocked, FailuresGiveTheSameFlag) {
  std::vector<System> failing, near;
  constexpr int n = 12;
  auto deficient = [](cplx special) {
    // rank 5 in the leading 6 x 6 block: row 6 = row 5 there
    std::vector<std::vector<std::pair<int, cplx>>> rows(n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        const int src = (i == 6 && j <= 6) ? 5 : i;
        cplx v = src == j ? cplx(20.0, 1.0) : cplx(std::sin(src * 1.0 + j), 0.5 * j);
        if (i == 6 && j == 9) v = special;
        rows[static_cast<std::size_t>(i - 1)].emplace_back(j, v);
      }
    return rp_test::csr_from_rows(rows);
  };
  failing.push_back(in_identity_order("rank_deficient_block", deficient({0.3, 0.1})));
  near.push_back(in_identity_order("infinite_entry_in_failing_row",
                                   deficient({std::numeric_limits<double>::infinity(), 0.0})));
  near.push_back(in_identity_order("nan_entry_in_failing_row",
                                   deficient({std::numeric_limits<double>::quiet_NaN(), 1.0})));
  // exact zero pivot in row 3: rows 1..3 are (1 1 1; 1 2 2; 1 2 2) in front
  std::vector<std::vector<std::pair<int, cplx>>> z(5);
  const double m[5][5] = {
      {1, 1, 1, 1, 0}, {1, 2, 2, 0, 1}, {1, 2, 2, 1, 1}, {1, 0, 1, 5, 1}, {0, 1, 1, 1, 5}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) z[static_cast<std::size_t>(i)].emplace_back(j + 1, m[i][j]);
  failing.push_back(in_identity_order("zero_pivot_row_3", rp_test::csr_from_rows(z)));
  // (w w; w w+d): the pivot of row 2 is about d against entries of modulus
  // |w| = sqrt(2) |re w| for w = (a, a); d sweeps the threshold kPivotTol |w|
  for (double a : {1.0, 3e-20, 7e25})
    for (double f = 0.9; f < 1.1; f += 0.01) {
      const cplx w(a, a);
      const cplx d(f * rp::kPivotTol * std::abs(w), 0.0);
      near.push_back(
          in_identity_order("threshold_" + std::to_string(a) + "_" + std::to_string(f),
                            rp_test::csr_from_rows({{{1, w}, {2, w}}, {{1, w}, {2, w + d}}})));
    }
  int negligible = 0;
  for (const auto* set : {&failing, &near})
    for (const System& s : *set) {
      SCOPED_TRACE(s.name);
      const Factors want = factor(s, 100000, 0);
      if (set == &failing) {
        EXPECT_GT(want.flag, 8 * s.a.n);
      }
      negligible += want.flag > 8 * s.a.n;
      for (int level = 1; level <= rp::lu_widest_kernel_level(); ++level)
        for (const rp::LuBlocking& b : kBlockings) {
          const Factors got = factor(s, 100000, level, b);
          EXPECT_EQ(got.flag, want.flag)
              << rp::lu_kernel_name(level) << " " << b.block_sources << " " << b.panel_rows;
          EXPECT_EQ(got.esp, want.esp);
        }
    }
  // the sweep crosses the threshold: some of its pivots pass, some do not
  EXPECT_GT(negligible, 20);
  EXPECT_LT(negligible, static_cast<int>(failing.size() + near.size()) - 20);
}

// The largest grid: every kernel level gives the factors and z of the
// row-by-row loop, bit for bit.
TEST(LuBlocked, Grid60SameBits) {
  const System s = fe("e_permafrost_uniform_60", 60);
  ASSERT_EQ(s.a.n, 22204);
  const Factors want = factor(s, rp::kWorkSize, 0);
  ASSERT_EQ(want.flag, 0);
  for (int level = 1; level <= rp::lu_widest_kernel_level(); ++level) {
    SCOPED_TRACE(rp::lu_kernel_name(level));
    expect_same(factor(s, rp::kWorkSize, level), want);
  }
}

// The counts of the blocked factorization: the multiply-adds of its
// rectangles and triangles are those of the row-by-row loop (the sum over the
// entries of L of the length of the U row of their column), every row is in
// one panel, and the block sizes stay within the blocking.
TEST(LuBlocked, CountsMatchTheStructure) {
  for (const System& s :
       {fe("b_shaley_uniform_20_t", 12), ordered("blocks_of_4", block_pattern(50, 4, 0.06, 3))}) {
    SCOPED_TRACE(s.name);
    const int work_size = 40 * s.a.nnz() + 1000;
    rp::LuStats st;
    const rp::LuBlocking blocking;
    const Factors f = factor(s, work_size, rp::lu_widest_kernel_level(), blocking, &st);
    ASSERT_EQ(f.flag, 0);
    // the structure, from the symbolic step alone
    rp::WorkSpace ws(work_size);
    const int n = s.a.n;
    int flag = 0, esp = 0;
    std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
    rp::zndrv(n, s.row_order.data(), s.col_order.data(), s.col_pos.data(), s.a.ia.data(),
              s.a.ja.data(), s.a.av.data(), s.rhs.data(), z.data(), work_size, ws, esp, 5, flag,
              rp::LuOptions{});
    ASSERT_EQ(flag, 0);
    const rp::LuFactors lu = rp::lu_factors(n, work_size, ws);
    double madds = 0;
    for (int k = 1; k <= n; ++k)
      for (int j = lu.lrow[k]; j < lu.lrow[k + 1]; ++j)
        madds += lu.urow[lu.lcol[j] + 1] - lu.urow[lu.lcol[j]];
    EXPECT_EQ(st.rect_madds + st.tri_madds, madds);
    EXPECT_EQ(st.panel_rows, n);
    EXPECT_GT(st.blocks, 0);
    EXPECT_LE(st.gathered, st.blocks);
    EXPECT_LE(st.block_rows, st.blocks * blocking.panel_rows);
    EXPECT_LE(st.block_sources, st.blocks * blocking.block_sources);
    EXPECT_GE(st.u_bytes, static_cast<double>(st.block_cols) * sizeof(cplx));
  }
}

// The level options select: the one asked for where the processor has it,
// else the widest; each level's peak check counts its own vector width.
TEST(LuBlocked, KernelLevels) {
  const int widest = rp::lu_widest_kernel_level();
  EXPECT_GE(widest, 1);
  EXPECT_LE(widest, 3);
  auto level_of = [](int asked) {
    rp::LuOptions o;
    o.kernel_level = asked;
    return rp::lu_kernel_level(o);
  };
  EXPECT_EQ(rp::lu_kernel_level(rp::LuOptions{}), widest);  // the default
  EXPECT_EQ(level_of(-2), widest);
  EXPECT_EQ(level_of(widest + 1), widest);
  for (int level = 0; level <= widest; ++level) {
    EXPECT_EQ(level_of(level), level);
    // four vectors of 1, 2 or 4 complex numbers per pass; none for level 0
    EXPECT_EQ(rp::lu_kernel_peak(level, 1000), level == 0 ? 0.0 : 4000.0 * (1 << (level - 1)));
  }
  if (widest < 3) {
    EXPECT_EQ(rp::lu_kernel_peak(widest + 1, 1000), 0.0);
  }
}

}  // namespace
