// The supernodal solver against the row-by-row reference loop (zodrv + zndrv
// at kernel level 0): on a table of systems (finite-element grids, random
// symmetric and unsymmetric patterns, groups of equal rows, a dense matrix,
// n = 1) with both orderings (minimum degree, and a given order: the grid's
// own dissection on the grids, a shuffled order elsewhere),
// several thread counts and every dense-kernel level, the solution must agree
// to 1e-12 and leave a residual below 1e-12.
// Also: the exact fill of the symbolic step against the reference symbolic
// factorization in the same order, identical bits for any thread count,
// the flags of bad rows and failing pivots, and the dense product kernels
// against a plain triple loop.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fem/numbering.hpp"
#include "sparse/dense_kernels.hpp"
#include "sparse/sn_internal.hpp"
#include "sparse/sparse.hpp"
#include "sparse/supernodal.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;
using rp_test::Csr;

struct System {
  std::string name;
  Csr a;
  std::vector<cplx> rhs;
  int nx = 0, ny = 0;  // a finite-element grid's (specified test)
};

std::vector<cplx> some_rhs(int n) {
  std::vector<cplx> b(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) b[i] = {std::sin(0.7 * i), std::cos(1.3 * i)};
  return b;
}

// The reference: minimum degree and the row-by-row loop.
std::vector<cplx> reference_solve(const System& s) {
  const int n = s.a.n;
  static rp::WorkSpace ws(rp::kWorkSize);
  std::vector<std::int32_t> c(static_cast<std::size_t>(n) + 1), ic(c.size());
  Csr b = s.a;
  int flag = 0, esp = 0;
  rp::zodrv(n, b.ia.data(), b.ja.data(), b.av.data(), c.data(), ic.data(), rp::kWorkSize, ws, 1,
            flag);
  EXPECT_EQ(flag, 0);
  std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
  rp::LuOptions rows;
  rows.kernel_level = 0;
  rp::zndrv(n, c.data(), c.data(), ic.data(), s.a.ia.data(), s.a.ja.data(), s.a.av.data(),
            s.rhs.data(), z.data(), rp::kWorkSize, ws, esp, 1, flag, rows);
  EXPECT_EQ(flag, 0);
  return z;
}

struct Solved {
  int flag = -1;
  std::vector<cplx> z;
  rp::SnSymbolic sym;
  rp::SnNumeric num;
};

// The symbolic step, then either the factorization keeping L and U and the
// solve, or (u_only) the factorization with the forward substitution on the
// way, keeping U only.
void supernodal(const System& s, const rp::SnOptions& opt, Solved& r, bool u_only = false) {
  const int n = s.a.n;
  rp::sn_analyse(n, s.a.ia.data(), s.a.ja.data(), opt, r.sym);
  r.flag = r.sym.flag;
  if (r.flag != 0) return;
  r.z.assign(static_cast<std::size_t>(n) + 1, cplx{});
  if (u_only) {
    rp::sn_load_values(r.sym, s.a.av.data(), r.num);
    r.flag = rp::sn_factorize_solve(r.sym, opt, r.num, s.rhs.data(), r.z.data());
    return;
  }
  r.flag = rp::sn_factorize(r.sym, s.a.av.data(), opt, r.num);
  if (r.flag != 0) return;
  rp::sn_solve(r.sym, r.num, s.rhs.data(), r.z.data());
}

double relative_difference(const std::vector<cplx>& x, const std::vector<cplx>& y) {
  double d = 0, m = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    d = std::max(d, std::abs(x[i] - y[i]));
    m = std::max(m, std::abs(y[i]));
  }
  return d / m;
}

// Each vertex of a random graph becomes a group of `size` unknowns coupled
// to its own group and to the groups of its neighbours, diagonal dominant.
Csr group_pattern(int vertices, int size, double density, unsigned seed) {
  const Csr g = rp_test::random_symmetric_pattern(vertices, density, seed);
  std::mt19937 gen(seed + 1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<std::pair<int, cplx>>> rows;
  for (int v = 1; v <= vertices; ++v) {
    const int deg = g.ia[v + 1] - g.ia[v];
    for (int a = 0; a < size; ++a) {
      rows.emplace_back();
      const int i = (v - 1) * size + a + 1;
      for (int j = g.ia[v]; j < g.ia[v + 1]; ++j)
        for (int b = 0; b < size; ++b) {
          const int col = (g.ja[j] - 1) * size + b + 1;
          rows.back().emplace_back(
              col, col == i ? cplx(4.0 * deg * size, u(gen)) : cplx(u(gen), u(gen)));
        }
    }
  }
  return rp_test::csr_from_rows(rows);
}

// A random pattern without symmetry (diagonal dominant).
Csr unsymmetric(int n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::bernoulli_distribution keep(density);
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    rows[i - 1].emplace_back(i, cplx(2.0 + n * density * 2.0, u(gen)));
    for (int j = 1; j <= n; ++j)
      if (j != i && keep(gen)) rows[i - 1].emplace_back(j, cplx(u(gen), u(gen)));
    std::shuffle(rows[i - 1].begin(), rows[i - 1].end(), gen);
  }
  return rp_test::csr_from_rows(rows);
}

System fe(const char* case_name, int nx, int ny) {
  const auto e = rp_test::expected(case_name);
  const auto f = rp_test::fe_system(nx, ny, e["h"].get<double>(), e["omega"].get<double>(),
                                    rp_test::cell_from_json(e["cell11"]));
  return {
      std::string(case_name).substr(0, 1) + "_fe_" + std::to_string(nx) + "x" + std::to_string(ny),
      f.a, f.rhs, nx, ny};
}

std::vector<System> systems() {
  std::vector<System> v;
  v.push_back(fe("a_permafrost_uniform_20", 20, 20));
  v.push_back(fe("a_permafrost_uniform_20", 33, 7));
  v.push_back(fe("a_permafrost_uniform_20", 1, 40));
  auto add = [&](std::string name, Csr a) {
    const int n = a.n;
    v.push_back({std::move(name), std::move(a), some_rhs(n)});
  };
  add("random_sym", rp_test::random_symmetric_pattern(300, 0.02, 11));
  add("groups", group_pattern(80, 4, 0.05, 3));
  add("unsymmetric", unsymmetric(200, 0.015, 5));
  add("dense", rp_test::random_symmetric_pattern(150, 1.0, 9));
  add("one", rp_test::csr_from_rows({{{1, cplx(2.0, -1.0)}}}));
  add("diagonal", rp_test::random_symmetric_pattern(50, 0.0, 2));
  return v;
}

struct Setting {
  rp::Ordering ordering;
  int threads;
  int level;
  bool u_only = false;
};

// The given order of a system: the grid's own dissection on a finite-element
// grid, elsewhere a shuffled order (another shape of elimination tree).
std::vector<std::int32_t> given_order(const System& s) {
  if (s.nx > 0) return rp::dissection_order(s.nx, s.ny);
  std::vector<std::int32_t> order(static_cast<std::size_t>(s.a.n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(17));
  return order;
}

rp::SnOptions options_for(const System& s, rp::Ordering o) {
  rp::SnOptions opt;
  opt.ordering = o;
  if (o == rp::Ordering::given) opt.given_order = given_order(s);
  return opt;
}

TEST(Supernodal, AgreesWithTheRowLoopOnEverySystem) {
  const int widest = rp::dense_kernels().level;
  std::vector<Setting> settings;
  for (auto o : {rp::Ordering::minimum_degree, rp::Ordering::given})
    for (int t : {1, 2})
      for (bool u : {false, true}) settings.push_back({o, t, widest, u});
  for (int level = 1; level < widest; ++level)
    for (auto o : {rp::Ordering::minimum_degree, rp::Ordering::given})
      settings.push_back({o, 1, level});
  for (const System& s : systems()) {
    const std::vector<cplx> ref = reference_solve(s);
    for (const Setting& set : settings) {
      SCOPED_TRACE(s.name + ", " + rp::ordering_name(set.ordering) + ", threads " +
                   std::to_string(set.threads) + ", level " + std::to_string(set.level) +
                   (set.u_only ? ", U only" : ""));
      rp::SnOptions opt = options_for(s, set.ordering);
      opt.threads = set.threads;
      opt.kernel_level = set.level;
      Solved r;
      supernodal(s, opt, r, set.u_only);
      ASSERT_EQ(r.flag, 0);
      EXPECT_EQ(r.sym.order_given, set.ordering == rp::Ordering::given);
      EXPECT_LE(relative_difference(r.z, ref), 1e-12);
      EXPECT_LE(rp_test::scaled_residual(s.a, r.z.data(), s.rhs.data()), 1e-12);
      // the exact fill: L's entries with the diagonal, U mirrors them
      EXPECT_EQ(r.sym.l_entries, r.sym.u_entries);
      EXPECT_GE(r.sym.stored, r.sym.l_entries + r.sym.u_entries - s.a.n);
    }
  }
}

// The column counts of the symbolic step against the reference symbolic
// factorization (znsf) in the same order, on symmetric patterns.
TEST(Supernodal, FillEqualsTheReferenceSymbolicFactorization) {
  for (const System& s : systems()) {
    if (s.name == "unsymmetric") continue;
    for (auto o : {rp::Ordering::minimum_degree, rp::Ordering::given}) {
      SCOPED_TRACE(s.name + ", " + rp::ordering_name(o));
      const rp::SnOptions opt = options_for(s, o);
      rp::SnSymbolic sym;
      rp::sn_analyse(s.a.n, s.a.ia.data(), s.a.ja.data(), opt, sym);
      ASSERT_EQ(sym.flag, 0);
      const int n = s.a.n;
      std::vector<std::int32_t> c(static_cast<std::size_t>(n) + 1), ic(c.size());
      for (int k = 0; k < n; ++k) {
        c[k + 1] = sym.perm[k] + 1;
        ic[sym.perm[k] + 1] = k + 1;
      }
      static rp::WorkSpace ws(rp::kWorkSize);
      int esp = 0, flag = 0;
      std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
      rp::zndrv(n, c.data(), c.data(), ic.data(), s.a.ia.data(), s.a.ja.data(), s.a.av.data(),
                s.rhs.data(), z.data(), rp::kWorkSize, ws, esp, 5, flag, rp::LuOptions{});
      ASSERT_EQ(flag, 0);
      const rp::LuFactors f = rp::lu_factors(n, rp::kWorkSize, ws);
      EXPECT_EQ(sym.l_entries, static_cast<std::int64_t>(f.nl) + n);
      EXPECT_EQ(sym.u_entries, static_cast<std::int64_t>(f.nu) + n);
      // the postorder keeps every supernode's rows after its columns
      for (int sn = 0; sn < sym.nsuper; ++sn)
        for (auto p = sym.rows_at[sn]; p < sym.rows_at[sn + 1]; ++p)
          ASSERT_GE(sym.rows[p], sym.first[sn + 1]);
    }
  }
}

// The grid's own dissection: a permutation of the unknowns of either test on
// grids of every shape; on a square grid at most 60% of the work and 90% of
// the fill of minimum degree (a poor cut, or none, costs more than minimum
// degree); an order that is not a permutation is not taken, minimum degree
// is.
TEST(Supernodal, GridDissectionOrdersEveryUnknownWithLittleFill) {
  struct Grid {
    int nx, ny;
  };
  for (const auto test : {rp::TestKind::specified, rp::TestKind::bonded})
    for (const Grid g : {Grid{1, 1}, Grid{1, 40}, Grid{33, 7}, Grid{20, 20}, Grid{61, 3}}) {
      SCOPED_TRACE(std::to_string(g.nx) + "x" + std::to_string(g.ny) + " " + rp::test_name(test));
      EXPECT_TRUE(rp::sn_is_permutation(rp::dissection_order(g.nx, g.ny, test),
                                        rp::unknowns(g.nx, g.ny, test)));
    }
  const System s = fe("a_permafrost_uniform_20", 48, 48);
  const rp::SnOptions md = options_for(s, rp::Ordering::minimum_degree);
  const rp::SnOptions grid = options_for(s, rp::Ordering::given);
  rp::SnSymbolic by_md, by_grid;
  rp::sn_analyse(s.a.n, s.a.ia.data(), s.a.ja.data(), md, by_md);
  rp::sn_analyse(s.a.n, s.a.ia.data(), s.a.ja.data(), grid, by_grid);
  ASSERT_TRUE(by_grid.order_given);
  EXPECT_LE(by_grid.madds, 0.6 * by_md.madds);
  EXPECT_LE(by_grid.l_entries, by_md.l_entries * 9 / 10);
  // not a permutation: one number twice, or too short
  for (int cut : {0, 1}) {
    rp::SnOptions bad = grid;
    if (cut == 0)
      bad.given_order[5] = bad.given_order[6];
    else
      bad.given_order.pop_back();
    rp::SnSymbolic sym;
    rp::sn_analyse(s.a.n, s.a.ia.data(), s.a.ja.data(), bad, sym);
    EXPECT_FALSE(sym.order_given);
    EXPECT_EQ(sym.madds, by_md.madds);
  }
}

// Every thread count gives the bits of one thread: the solution, and what
// the threads share in loading the values (a system large enough for that):
// the row bounds and the one-way couplings in the same order. So do the
// fronts of the top of the tree assembled, scaled and moved by all the
// threads (every front from order 8 on, not only the largest), for the
// symmetric and the unsymmetric factorization.
TEST(Supernodal, SameBitsForAnyNumberOfThreads) {
  const System s = fe("a_permafrost_uniform_20", 40, 40);
  for (bool u_only : {false, true})
    for (bool symmetric : {true, false})
      for (int shared_front : {256, 8}) {
        std::vector<cplx> first;
        Solved one;
        for (int t : {1, 2, 3, 4}) {
          SCOPED_TRACE("threads " + std::to_string(t) + (u_only ? ", U only" : "") +
                       (symmetric ? "" : ", unsymmetric") + ", shared from order " +
                       std::to_string(shared_front));
          rp::SnOptions opt;
          opt.threads = t;
          opt.symmetric = symmetric;
          opt.shared_front = shared_front;
          Solved r;
          supernodal(s, opt, r, u_only);
          ASSERT_EQ(r.flag, 0);
          EXPECT_EQ(r.num.sym_used, symmetric);
          if (t == 1) {
            // the largest front reaches the default order of shared fronts
            EXPECT_GE(r.sym.max_front, rp::SnOptions{}.shared_front);
            ASSERT_TRUE(r.num.symmetric);
            ASSERT_GT(r.num.ow_row.size(), 0u);
            one.num.rowmax = r.num.rowmax;
            one.num.ow_row = r.num.ow_row;
            one.num.ow_col = r.num.ow_col;
            one.num.ow_pos = r.num.ow_pos;
          } else {
            EXPECT_GT(rp::sn_value_threads(r.sym), 1);
            EXPECT_TRUE(r.num.rowmax == one.num.rowmax);
            EXPECT_TRUE(r.num.ow_row == one.num.ow_row);
            EXPECT_TRUE(r.num.ow_col == one.num.ow_col);
            EXPECT_TRUE(r.num.ow_pos == one.num.ow_pos);
            // the plan really splits the tree
            int assigned = 0;
            for (int w : r.sym.worker) assigned += w >= 0;
            EXPECT_GT(assigned, 0);
          }
          if (first.empty())
            first = r.z;
          else
            EXPECT_EQ(std::memcmp(first.data(), r.z.data(), first.size() * sizeof(cplx)), 0);
        }
      }
}

// The threads kept between calls belong to the process that started them: a
// child made by fork after threaded solves solves with threads too (its own
// set; the copy of the parent's would wait for threads it does not have),
// with the parent's bits.
TEST(Supernodal, ThreadsServeAChildMadeByFork) {
  const System s = fe("a_permafrost_uniform_20", 40, 40);
  rp::SnOptions opt;
  opt.threads = 3;
  opt.shared_front = 8;
  Solved parent;
  supernodal(s, opt, parent, true);
  ASSERT_EQ(parent.flag, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a child that waits forever ends by the signal
    Solved child;
    supernodal(s, opt, child, true);
    const bool same = child.flag == 0 && std::memcmp(child.z.data(), parent.z.data(),
                                                     parent.z.size() * sizeof(cplx)) == 0;
    _exit(same ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One arena serves every factorization of a symbolic record: a numeric
// record factorizing one system after another (values scaled by a complex
// factor, which keeps the matrix's shape; U only and L kept in turn; all
// zeros in between, whose factorization fails half way) gives each system
// the bits a fresh record gives it, for any thread count and with or without
// huge pages, and maps its arena at most once per layout: after the first
// factorization keeping L (which may need a larger arena), no further one
// maps memory. The arena's arrays lie on
// pages of their own within what the memory check counts.
TEST(Supernodal, OneArenaServesEveryFactorizationOfTheRecord) {
  struct Step {
    cplx scale;
    bool keep_l;
  };
  const std::vector<Step> steps = {{cplx(1.0, 0.0), false}, {cplx(0.5, 2.0), true},
                                   {cplx(0.0, 0.0), false}, {cplx(-3.0, 0.25), false},
                                   {cplx(1.0, 0.0), false}, {cplx(0.0, 0.0), true},
                                   {cplx(2.0, -1.0), true}};
  std::vector<System> systems = {fe("a_permafrost_uniform_20", 40, 40)};
  systems.push_back({"unsymmetric", unsymmetric(300, 0.02, 5), some_rhs(300)});
  for (const System& s : systems) {
    const int n = s.a.n;
    const auto scaled = [&](cplx f) {
      std::vector<cplx> v(s.a.av);
      for (std::size_t p = 1; p < v.size(); ++p) v[p] = s.a.av[p] * f;
      return v;
    };
    // each step on a fresh record, one thread
    std::vector<std::vector<cplx>> fresh;
    for (const Step& st : steps) {
      rp::SnOptions opt;
      Solved r;
      rp::sn_analyse(n, s.a.ia.data(), s.a.ja.data(), opt, r.sym);
      ASSERT_EQ(r.sym.flag, 0);
      const std::vector<cplx> v = scaled(st.scale);
      std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
      rp::sn_load_values(r.sym, v.data(), r.num);
      const int flag = st.keep_l
                           ? rp::sn_factorize(r.sym, opt, r.num)
                           : rp::sn_factorize_solve(r.sym, opt, r.num, s.rhs.data(), z.data());
      if (st.scale == cplx(0.0, 0.0)) {
        EXPECT_GT(flag, 8 * n);
        EXPECT_LE(flag, 9 * n);
      } else {
        ASSERT_EQ(flag, 0);
        if (st.keep_l) rp::sn_solve(r.sym, r.num, s.rhs.data(), z.data());
      }
      fresh.push_back(z);
    }
    for (int threads : {1, 3})
      for (int huge : {0, 1}) {
        SCOPED_TRACE(s.name + ", threads " + std::to_string(threads) + ", huge pages " +
                     std::to_string(huge));
        rp::SnOptions opt;
        opt.threads = threads;
        rp::SnSymbolic sym;
        rp::sn_analyse(n, s.a.ia.data(), s.a.ja.data(), opt, sym);
        ASSERT_EQ(sym.flag, 0);
        rp::SnNumeric num;
        num.huge_pages = huge;
        int mappings_after_growth = -1;
        for (std::size_t k = 0; k < steps.size(); ++k) {
          const Step& st = steps[k];
          const std::vector<cplx> v = scaled(st.scale);
          std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
          rp::sn_load_values(sym, v.data(), num);
          const int flag = st.keep_l
                               ? rp::sn_factorize(sym, opt, num)
                               : rp::sn_factorize_solve(sym, opt, num, s.rhs.data(), z.data());
          if (st.scale == cplx(0.0, 0.0)) {
            EXPECT_GT(flag, 8 * n) << "step " << k;
            continue;
          }
          ASSERT_EQ(flag, 0) << "step " << k;
          if (st.keep_l) rp::sn_solve(sym, num, s.rhs.data(), z.data());
          EXPECT_EQ(std::memcmp(z.data(), fresh[k].data(), z.size() * sizeof(cplx)), 0)
              << "step " << k;
          if (k == 0) {
            EXPECT_EQ(num.arena.mappings, 1);
          }
          if (st.keep_l && mappings_after_growth < 0) mappings_after_growth = num.arena.mappings;
        }
        EXPECT_GE(mappings_after_growth, 1);
        EXPECT_LE(mappings_after_growth, 2);
        EXPECT_EQ(num.arena.mappings, mappings_after_growth);
        EXPECT_EQ(num.arena.huge, huge == 1);
        // the layouts: page-aligned arrays, none overlapping another, within
        // the arena and within the bytes the memory check counts
        for (bool keep_l : {false, true}) {
          const rp::SnLayout l = rp::sn_layout(sym, keep_l);
          std::vector<std::pair<std::size_t, std::size_t>> r = {
              {l.ux, static_cast<std::size_t>(sym.ux_size) * sizeof(cplx)},
              {l.y, static_cast<std::size_t>(n) * sizeof(cplx)},
              {l.factors,
               static_cast<std::size_t>(keep_l ? sym.l_at[sym.nsuper] : sym.d_at[sym.nsuper]) *
                   sizeof(cplx)}};
          for (std::size_t t = 0; t < l.stacks.size(); ++t)
            r.push_back({l.stacks[t], static_cast<std::size_t>(sym.stack_size[t]) * sizeof(cplx)});
          for (int t = 0; t < threads; ++t) {
            r.push_back({l.pos[t], static_cast<std::size_t>(n) * 4});
            r.push_back({l.apack[t], l.apack_doubles * 8});
            r.push_back({l.bpack[t], l.bpack_doubles * 8});
            r.push_back({l.front[t], l.front_size[t] * sizeof(cplx)});
            if (keep_l) {
              EXPECT_EQ(l.front_size[t], 0u);
            }
          }
          EXPECT_EQ(l.front_size[0], keep_l ? 0u : static_cast<std::size_t>(sym.max_lpanel));
          std::sort(r.begin(), r.end());
          for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].first % 4096, 0u);
            if (i + 1 < r.size()) {
              EXPECT_LE(r[i].first + r[i].second, r[i + 1].first);
            }
          }
          EXPECT_LE(r.back().first + r.back().second, l.bytes);
          EXPECT_LE(l.bytes, num.arena.size());
          EXPECT_LE(static_cast<double>(l.bytes),
                    rp::sn_numeric_bytes(sym, keep_l) + 4096.0 * static_cast<double>(r.size()));
        }
      }
  }
}

// A symmetric matrix (values mirrored) whose rows in `alone` keep only their
// diagonal while their columns keep their entries: the shape of a system
// with fixed unknowns.
Csr symmetric_with_fixed_rows(int n, double density, unsigned seed, const std::vector<int>& alone) {
  const Csr g = rp_test::random_symmetric_pattern(n, density, seed);
  std::mt19937 gen(seed + 7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::map<std::pair<int, int>, cplx> upper;
  std::vector<std::vector<std::pair<int, cplx>>> rows(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    for (int p = g.ia[i]; p < g.ia[i + 1]; ++p) {
      const int j = g.ja[p];
      const auto key = std::minmax(i, j);
      if (!upper.count(key)) upper[key] = i == j ? g.av[p] : cplx(u(gen), u(gen));
      const bool fixed = std::find(alone.begin(), alone.end(), i) != alone.end();
      // a fixed row keeps its entries as stored zeros, as the assembly does
      rows[i - 1].emplace_back(j, fixed && j != i ? cplx(0.0, 0.0) : upper[key]);
    }
  return rp_test::csr_from_rows(rows);
}

// The symmetric factorization (L D L^T) is taken exactly where the matrix
// is symmetric apart from rows holding only their diagonal, and agrees with
// the reference loop as the unsymmetric one does, with U only or L kept and
// with two threads; one value off by one unit in the last place, or a
// system without symmetry, takes the unsymmetric factorization.
TEST(Supernodal, SymmetricFactorizationWhereTheMatrixAllows) {
  struct Case {
    System s;
    bool symmetric;
  };
  std::vector<Case> cases;
  cases.push_back({fe("a_permafrost_uniform_20", 20, 20), true});
  cases.push_back({fe("e_permafrost_uniform_60", 33, 7), true});
  const std::vector<int> fixed = {3, 17, 40, 41, 90};
  Csr a = symmetric_with_fixed_rows(120, 0.05, 21, fixed);
  cases.push_back({{"symmetric, fixed rows", a, some_rhs(a.n)}, true});
  cases.push_back(
      {{"symmetric", symmetric_with_fixed_rows(120, 0.05, 21, {}), some_rhs(120)}, true});
  // one entry of the upper triangle off by one ulp
  for (int p = a.ia[10]; p < a.ia[11]; ++p)
    if (a.ja[p] > 10) {
      a.av[p] = cplx(std::nextafter(a.av[p].real(), 2.0), a.av[p].imag());
      break;
    }
  cases.push_back({{"one ulp off", a, some_rhs(a.n)}, false});
  cases.push_back({{"unsymmetric", unsymmetric(200, 0.015, 5), some_rhs(200)}, false});
  for (const Case& c : cases) {
    const std::vector<cplx> ref = reference_solve(c.s);
    for (bool allow : {true, false})
      for (int t : {1, 2})
        for (bool u_only : {false, true}) {
          SCOPED_TRACE(c.s.name + (allow ? "" : ", unsymmetric asked") + ", threads " +
                       std::to_string(t) + (u_only ? ", U only" : ""));
          rp::SnOptions opt;
          opt.symmetric = allow;
          opt.threads = t;
          Solved r;
          supernodal(c.s, opt, r, u_only);
          ASSERT_EQ(r.flag, 0);
          EXPECT_EQ(r.num.symmetric, c.symmetric);
          EXPECT_EQ(r.num.sym_used, allow && c.symmetric);
          EXPECT_LE(relative_difference(r.z, ref), 1e-12);
          EXPECT_LE(rp_test::scaled_residual(c.s.a, r.z.data(), c.s.rhs.data()), 1e-12);
        }
  }
  // the threads that share the symmetry check find what one finds, the
  // couplings in the same order (a pair that breaks it in any thread's
  // columns makes the matrix unsymmetric)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s.name);
    rp::SnSymbolic sym;
    rp::sn_analyse(c.s.a.n, c.s.a.ia.data(), c.s.a.ja.data(), rp::SnOptions{}, sym);
    rp::SnNumeric loaded;
    rp::sn_load_values(sym, c.s.a.av.data(), loaded);
    const cplx* v = loaded.ux.data() + sym.values_at;
    for (int t : {2, 3, 7}) {
      rp::SnNumeric found;
      rp::sn_find_symmetry(sym, v, found, t);
      EXPECT_EQ(found.symmetric, c.symmetric);
      EXPECT_TRUE(found.ow_row == loaded.ow_row && found.ow_col == loaded.ow_col &&
                  found.ow_pos == loaded.ow_pos && found.ow_val == loaded.ow_val &&
                  found.ow_diag == loaded.ow_diag)
          << t << " threads";
    }
  }
  // the fixed rows are one-way couplings: one per stored nonzero in their
  // columns outside the fixed rows
  Solved r;
  supernodal(cases[2].s, rp::SnOptions{}, r);
  std::size_t couplings = 0;
  const Csr& m = cases[2].s.a;
  for (int i = 1; i <= m.n; ++i)
    for (int p = m.ia[i]; p < m.ia[i + 1]; ++p)
      couplings += std::find(fixed.begin(), fixed.end(), m.ja[p]) != fixed.end() &&
                   std::find(fixed.begin(), fixed.end(), i) == fixed.end();
  EXPECT_GT(couplings, 0u);
  EXPECT_EQ(r.num.ow_row.size(), couplings);
}

TEST(Supernodal, FlagsOfBadRowsAndFailingPivots) {
  // row 2 without entries: n + 2; row 3 with a column twice: 2n + 3
  const Csr empty_row = rp_test::csr_from_rows({{{1, cplx(1, 0)}}, {}, {{3, cplx(1, 0)}}});
  const Csr twice = rp_test::csr_from_rows(
      {{{1, cplx(1, 0)}}, {{2, cplx(1, 0)}}, {{3, cplx(1, 0)}, {1, cplx(1, 0)}, {3, cplx(2, 0)}}});
  rp::SnSymbolic sym;
  rp::sn_analyse(3, empty_row.ia.data(), empty_row.ja.data(), rp::SnOptions{}, sym);
  EXPECT_EQ(sym.flag, 3 + 2);
  rp::sn_analyse(3, twice.ia.data(), twice.ja.data(), rp::SnOptions{}, sym);
  EXPECT_EQ(sym.flag, 2 * 3 + 3);
  // a singular system: unknown 7 of a chain decoupled with a zero diagonal;
  // the flag names its place in the new order
  for (auto o : {rp::Ordering::minimum_degree, rp::Ordering::given})
    for (int t : {1, 2}) {
      const int n = 12;
      std::vector<std::vector<std::pair<int, cplx>>> rows = rp_test::chain_with_zero_unknown(n, 7);
      const System s{"singular", rp_test::csr_from_rows(rows), some_rhs(n)};
      rp::SnOptions opt = options_for(s, o);
      opt.threads = t;
      Solved r;
      supernodal(s, opt, r, t == 2);
      ASSERT_GT(r.flag, 8 * n);
      ASSERT_LE(r.flag, 9 * n);
      EXPECT_EQ(r.sym.perm[r.flag - 8 * n - 1], 6);
      // a pivot that is rounding noise against its row is negligible too:
      // unknowns 7 and 8 apart from the chain, their 2 x 2 block singular in
      // exact arithmetic but not in rounded arithmetic
      for (int i : {6, 7}) rows[i].clear();
      for (auto& row : rows)
        row.erase(std::remove_if(row.begin(), row.end(),
                                 [](const auto& e) { return e.first == 7 || e.first == 8; }),
                  row.end());
      rows[6] = {{7, cplx(0.1, 0)}, {8, cplx(0.3, 0)}};
      rows[7] = {{7, cplx(0.7, 0)}, {8, cplx(2.1, 0)}};
      const System t2{"noise", rp_test::csr_from_rows(rows), some_rhs(n)};
      Solved r2;
      supernodal(t2, opt, r2);
      ASSERT_GT(r2.flag, 8 * n);
    }
}

// C - A op(B) against a triple loop, at every level and for shapes that cut
// the register tile and the packing blocks; a split of the columns of C (at
// a multiple of the tile) or of its rows (anywhere) gives the same bits.
TEST(DenseKernels, ProductAgreesWithTripleLoopAndSplitsExactly) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  const int widest = rp::dense_kernels().level;
  struct Shape {
    int m, n, k;
  };
  for (int level = 1; level <= widest; ++level) {
    const rp::DenseKernels& kk = rp::dense_kernels(level);
    EXPECT_EQ(kk.level, level);
    std::vector<double> ap(rp::dense_apack_doubles(kk)), bp(rp::dense_bpack_doubles(kk));
    for (Shape sh : {Shape{1, 1, 1}, Shape{13, 5, 3}, Shape{200, 37, 300}, Shape{31, 1030, 17},
                     Shape{250, 250, 40}, Shape{1100, 1040, 9}}) {
      for (bool bt : {false, true}) {
        SCOPED_TRACE(std::string(kk.name) + " " + std::to_string(sh.m) + "x" +
                     std::to_string(sh.n) + "x" + std::to_string(sh.k) + (bt ? " B^T" : " B"));
        const int lda = sh.m + 3, ldb = (bt ? sh.n : sh.k) + 2, ldc = sh.m + 1;
        std::vector<cplx> a(static_cast<std::size_t>(lda) * sh.k),
            b(static_cast<std::size_t>(ldb) * (bt ? sh.k : sh.n)),
            c(static_cast<std::size_t>(ldc) * sh.n);
        for (auto& x : a) x = {u(gen), u(gen)};
        for (auto& x : b) x = {u(gen), u(gen)};
        for (auto& x : c) x = {u(gen), u(gen)};
        std::vector<cplx> want = c;
        for (int j = 0; j < sh.n; ++j)
          for (int i = 0; i < sh.m; ++i) {
            cplx sum{};
            for (int p = 0; p < sh.k; ++p)
              sum += a[i + p * lda] * (bt ? b[j + p * ldb] : b[p + j * ldb]);
            want[i + j * ldc] -= sum;
          }
        std::vector<cplx> got = c;
        kk.gemm(sh.m, sh.n, sh.k, a.data(), lda, b.data(), ldb, bt, got.data(), ldc, ap.data(),
                bp.data());
        double err = 0;
        for (std::size_t e = 0; e < got.size(); ++e)
          err = std::max(err, std::abs(got[e] - want[e]));
        EXPECT_LE(err, 1e-13 * sh.k + 1e-15);
        // the rows beyond m of each column are left alone
        for (int j = 0; j < sh.n; ++j) EXPECT_EQ(got[sh.m + j * ldc], c[sh.m + j * ldc]);
        // the columns in two calls, cut at a multiple of the tile
        const int cut = std::min(sh.n, kk.nr * ((sh.n / 2 + kk.nr - 1) / kk.nr));
        std::vector<cplx> split = c;
        kk.gemm(sh.m, cut, sh.k, a.data(), lda, b.data(), ldb, bt, split.data(), ldc, ap.data(),
                bp.data());
        kk.gemm(sh.m, sh.n - cut, sh.k, a.data(), lda, bt ? b.data() + cut : b.data() + cut * ldb,
                ldb, bt, split.data() + cut * ldc, ldc, ap.data(), bp.data());
        EXPECT_EQ(std::memcmp(split.data(), got.data(), got.size() * sizeof(cplx)), 0);
        // the rows in two calls, cut anywhere (not at a multiple of the tile)
        const int rcut = sh.m / 2 + (sh.m > 2 ? 1 : 0);
        std::vector<cplx> rows = c;
        kk.gemm(rcut, sh.n, sh.k, a.data(), lda, b.data(), ldb, bt, rows.data(), ldc, ap.data(),
                bp.data());
        kk.gemm(sh.m - rcut, sh.n, sh.k, a.data() + rcut, lda, b.data(), ldb, bt,
                rows.data() + rcut, ldc, ap.data(), bp.data());
        EXPECT_EQ(std::memcmp(rows.data(), got.data(), got.size() * sizeof(cplx)), 0);
        // the lower product: the same bits on and below the diagonal, and
        // the entries far above it (beyond any tile that crosses it) kept
        if (sh.m < sh.n) continue;
        std::vector<cplx> low = c;
        kk.gemm_lower(sh.m, sh.n, sh.k, a.data(), lda, b.data(), ldb, bt, low.data(), ldc,
                      ap.data(), bp.data());
        int kept = 0;
        for (int j = 0; j < sh.n; ++j)
          for (int i = 0; i < sh.m; ++i) {
            const std::size_t e = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ldc;
            if (i >= j)
              ASSERT_EQ(std::memcmp(&low[e], &got[e], sizeof(cplx)), 0) << i << ", " << j;
            else if (j - i >= kk.mr + kk.nr)
              kept += std::memcmp(&low[e], &c[e], sizeof(cplx)) == 0 ? 1 : -1000000;
          }
        EXPECT_GE(kept, 0);
        if (sh.n >= 2 * (kk.mr + kk.nr)) {
          EXPECT_GT(kept, 0);
        }
      }
    }
  }
}

}  // namespace

// axpy and scal give an entry the same bits wherever it lies in the call (in
// a full vector or in the tail), so that the numeric step may split their
// ranges between threads; each to rounding the complex formula.
TEST(DenseKernels, VectorHelpersGiveAnEntryTheSameBitsAnywhere) {
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-1, 1);
  const int widest = rp::dense_kernels().level;
  for (int level = 1; level <= widest; ++level) {
    const rp::DenseKernels& k = rp::dense_kernels(level);
    SCOPED_TRACE(k.name);
    constexpr int m = 13;  // full vectors and a tail at every width
    for (int rep = 0; rep < 2000; ++rep) {
      const rp::dcplx alpha(u(gen), u(gen));
      std::vector<rp::dcplx> x(m), y(m);
      for (int i = 0; i < m; ++i) {
        x[i] = rp::dcplx(u(gen), u(gen));
        y[i] = rp::dcplx(u(gen), u(gen));
      }
      std::vector<rp::dcplx> xs = x, ys = y;
      k.scal(m, alpha, xs.data());
      k.axpy(m, alpha, x.data(), ys.data());
      for (int i = 0; i < m; ++i) {
        // the entry alone, and as the first entry of a call on the rest
        for (int len : {1, m - i}) {
          rp::dcplx xi[m], yi[m];
          std::copy(x.begin() + i, x.begin() + i + len, xi);
          std::copy(y.begin() + i, y.begin() + i + len, yi);
          k.scal(len, alpha, xi);
          k.axpy(len, alpha, x.data() + i, yi);
          ASSERT_EQ(std::memcmp(&xi[0], &xs[i], sizeof(rp::dcplx)), 0) << "scal, entry " << i;
          ASSERT_EQ(std::memcmp(&yi[0], &ys[i], sizeof(rp::dcplx)), 0) << "axpy, entry " << i;
        }
        const rp::dcplx want = y[i] - alpha * x[i];
        EXPECT_NEAR(ys[i].real(), want.real(), 1e-15);
        EXPECT_NEAR(ys[i].imag(), want.imag(), 1e-15);
      }
    }
  }
}
