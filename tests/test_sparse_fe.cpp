// The solver on the assembled finite-element systems: the reference
// orderings and factor sizes of the example grids, solutions of the uniform
// example cells, the factor sizes of the largest grid, and the negligible-
// pivot rule on systems that are singular in exact arithmetic.
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "sparse/sparse.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;

// One work space of the run's size for the whole program.
rp::WorkSpace& work() {
  static rp::WorkSpace ws(rp::kWorkSize);
  return ws;
}

struct Solved {
  int order_flag = -1, flag = -1, esp = 0, nl = 0, nu = 0;
  std::vector<std::int32_t> c, ic;
  std::vector<cplx> z;
};

// What the run does: zodrv mode 1, then zndrv mode 1 with c as both orders.
// mode 5 stops after the symbolic step.
Solved solve(const rp_test::FeSystem& s, int lu_mode = 1) {
  const int n = s.a.n;
  Solved r;
  r.c.assign(static_cast<std::size_t>(n) + 1, 0);
  r.ic = r.c;
  r.z.assign(static_cast<std::size_t>(n) + 1, cplx{});
  rp_test::Csr a = s.a;
  rp::zodrv(n, a.ia.data(), a.ja.data(), a.av.data(), r.c.data(), r.ic.data(), rp::kWorkSize,
            work(), 1, r.order_flag);
  if (r.order_flag != 0) return r;
  rp::zndrv(n, r.c.data(), r.c.data(), r.ic.data(), a.ia.data(), a.ja.data(), a.av.data(),
            s.rhs.data(), r.z.data(), rp::kWorkSize, work(), r.esp, lu_mode, r.flag,
            rp::LuOptions{});
  const rp::LuFactors f = rp::lu_factors(n, rp::kWorkSize, work());
  r.nl = f.nl;
  r.nu = f.nu;
  return r;
}

rp_test::CellCoefficients cell_of(const std::string& case_name) {
  return rp_test::cell_from_json(rp_test::expected(case_name)["cell11"]);
}

// esp once the numeric layout is known, from its definition.
int esp_of(int n, int work_size, int nl, int nu) {
  const int lv = (2 * n + 5 + nl + nu) / 4 + 1;
  const int uval_cap = work_size - 2 * n - (lv + nl + n) + 1;
  return uval_cap - nu;
}

class ReferenceOrdering : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(ReferenceOrdering, PermutationAndFactorSizes) {
  const auto [file, g] = GetParam();
  const auto ref = nlohmann::json::parse(
      rp_test::read_file(rp_test::cases_dir() + "/orderings/" + file + ".json"));
  ASSERT_EQ(ref["work_size"].get<int>(), rp::kWorkSize);
  const auto s = rp_test::fe_system(g, g, 0.01, 2 * std::numbers::pi * 100.0,
                                    cell_of("a_permafrost_uniform_20"));
  const int n = s.a.n;
  ASSERT_EQ(n, ref["n"].get<int>());
  ASSERT_EQ(s.a.nnz(), ref["nnz"].get<int>());
  int k_upper = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = s.a.ia[i]; j < s.a.ia[i + 1]; ++j) k_upper += s.a.ja[j] > i;
  ASSERT_EQ(k_upper, ref["k_upper"].get<int>());

  const Solved r = solve(s, 5);
  EXPECT_EQ(r.order_flag, ref["zodrv_flag"].get<int>());
  const auto c = ref["c"].get<std::vector<int>>();
  ASSERT_EQ(static_cast<int>(c.size()), n);
  int mismatches = 0, first = 0;
  for (int k = 1; k <= n; ++k)
    if (r.c[k] != c[static_cast<std::size_t>(k - 1)]) {
      if (mismatches++ == 0) first = k;
    }
  EXPECT_EQ(mismatches, 0) << "first difference at position " << first;
  for (int k = 1; k <= n; ++k) ASSERT_EQ(r.ic[r.c[k]], k);
  EXPECT_EQ(r.flag, ref["znsf_flag"].get<int>());
  EXPECT_EQ(r.nl, ref["nL"].get<int>());
  EXPECT_EQ(r.nu, ref["nU"].get<int>());
  EXPECT_EQ(r.esp, ref["esp"].get<int>());

  // The elimination reuses the entries of the set-up: a list store of
  // n + 2K entries (work_size = 3n + 4K) gives the same order, one entry
  // fewer fills the store while the last row with upper entries is read.
  int last_row = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = s.a.ia[i]; j < s.a.ia[i + 1]; ++j)
      if (s.a.ja[j] > i) last_row = i;
  for (int shortfall : {0, 2}) {
    const int size = 3 * n + 4 * k_upper - shortfall;
    rp::WorkSpace small(size);
    rp_test::Csr a = s.a;
    std::vector<std::int32_t> c2(static_cast<std::size_t>(n) + 1), ic2(c2.size());
    int flag = -1;
    rp::zodrv(n, a.ia.data(), a.ja.data(), a.av.data(), c2.data(), ic2.data(), size, small, 1,
              flag);
    if (shortfall == 0) {
      EXPECT_EQ(flag, 0);
      EXPECT_EQ(c2, r.c);
    } else {
      EXPECT_EQ(flag, 9 * n + last_row);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, ReferenceOrdering,
                         ::testing::Values(std::make_pair("f_3x3", 3),
                                           std::make_pair("a_20x20", 20)),
                         [](const auto& info) { return std::string(info.param.first); });

// The systems of the uniform example cases, on their own grid size and on
// small grids, at their deck frequency and cell size.
struct FeCase {
  const char* case_name;
  int g;
};
class FeSolve : public ::testing::TestWithParam<FeCase> {};

TEST_P(FeSolve, SmallResidual) {
  const auto [name, g] = GetParam();
  const auto e = rp_test::expected(name);
  const auto s = rp_test::fe_system(g, g, e["h"].get<double>(), e["omega"].get<double>(),
                                    rp_test::cell_from_json(e["cell11"]));
  const Solved r = solve(s);
  ASSERT_EQ(r.order_flag, 0);
  ASSERT_EQ(r.flag, 0);
  EXPECT_EQ(r.esp, esp_of(s.a.n, rp::kWorkSize, r.nl, r.nu));
  EXPECT_LT(rp_test::scaled_residual(s.a, r.z.data(), s.rhs.data()), 1e-14);
  // the unknowns held by the boundary conditions come out exactly zero:
  // u1x, u1y of the bottom-left vertex, w on its left and bottom edges
  EXPECT_EQ(r.z[1], cplx(0.0));
  EXPECT_EQ(r.z[2], cplx(0.0));
  EXPECT_EQ(r.z[5], cplx(0.0));
}

INSTANTIATE_TEST_SUITE_P(Cases, FeSolve,
                         ::testing::Values(FeCase{"a_permafrost_uniform_20", 20},
                                           FeCase{"b_shaley_uniform_20_t", 20},
                                           FeCase{"f_3x3_shaley", 3}, FeCase{"f_1x1_permafrost", 1},
                                           FeCase{"e_permafrost_uniform_60", 7}),
                         [](const auto& info) {
                           return std::string(info.param.case_name) + "_" +
                                  std::to_string(info.param.g);
                         });

// The largest grid: factor sizes of about 2.9 million entries in each of L
// and U, about 3.8 million complex slots left, and an accurate solution.
TEST(FeLargest, Grid60FactorSizesAndResidual) {
  const auto e = rp_test::expected("e_permafrost_uniform_60");
  const auto s = rp_test::fe_system(60, 60, e["h"].get<double>(), e["omega"].get<double>(),
                                    rp_test::cell_from_json(e["cell11"]));
  ASSERT_EQ(s.a.n, 22204);
  const Solved r = solve(s);
  ASSERT_EQ(r.flag, 0);
  EXPECT_EQ(r.nl, r.nu);
  EXPECT_NEAR(r.nl, 2.9e6, 0.05e6);
  EXPECT_NEAR(r.esp, 3.8e6, 0.05e6);
  EXPECT_EQ(r.esp, esp_of(s.a.n, rp::kWorkSize, r.nl, r.nu));
  EXPECT_LT(rp_test::scaled_residual(s.a, r.z.data(), s.rhs.data()), 1e-14);
}

// Negligible pivots. Without fluid viscosity (f12 = f22 = 0), or at zero
// frequency, the divergence-free fluid fields of a grid with interior
// vertices cost nothing and the system is singular; elimination meets a
// rounding-noise pivot and must report it. The lowest frequency and the
// smallest cells of the well-posed range still solve.
struct PivotFe {
  const char* case_name;
  int g;
  double freq, h;
  bool viscous;
  bool singular;
};
class FePivot : public ::testing::TestWithParam<PivotFe> {};

TEST_P(FePivot, SingularSystemsAreReported) {
  const PivotFe t = GetParam();
  const auto e = rp_test::expected(t.case_name);
  auto cell = rp_test::cell_from_json(e["cell11"]);
  if (!t.viscous)
    cell = rp_test::without_viscosity(cell, e["cell11_intermediate"]["fsum"].get<double>());
  const auto s = rp_test::fe_system(t.g, t.g, t.h, 2 * std::numbers::pi * t.freq, cell);
  const Solved r = solve(s);
  ASSERT_EQ(r.order_flag, 0);
  const int n = s.a.n;
  if (t.singular) {
    EXPECT_GT(r.flag, 8 * n);
    EXPECT_LE(r.flag, 9 * n);
  } else {
    ASSERT_EQ(r.flag, 0);
    EXPECT_LT(rp_test::scaled_residual(s.a, r.z.data(), s.rhs.data()), 1e-14);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Systems, FePivot,
    ::testing::Values(PivotFe{"a_permafrost_uniform_20", 3, 100.0, 0.01, false, true},
                      PivotFe{"a_permafrost_uniform_20", 20, 100.0, 0.01, false, true},
                      PivotFe{"b_shaley_uniform_20_t", 3, 1e-3, 1.0, false, true},
                      PivotFe{"b_shaley_uniform_20_t", 20, 1e4, 1e-4, false, true},
                      PivotFe{"a_permafrost_uniform_20", 3, 0.0, 0.01, true, true},
                      PivotFe{"e_permafrost_uniform_60", 20, 0.0, 1e-4, true, true},
                      // a single cell has no interior vertex: regular even so
                      PivotFe{"a_permafrost_uniform_20", 1, 0.0, 0.01, false, false},
                      PivotFe{"a_permafrost_uniform_20", 20, 1e-3, 1e-4, true, false},
                      PivotFe{"e_permafrost_uniform_60", 20, 1e-3, 1e-4, true, false},
                      PivotFe{"b_shaley_uniform_20_t", 3, 1e-3, 1e-4, true, false}),
    [](const auto& info) {
      const PivotFe& t = info.param;
      return std::string(t.case_name).substr(0, 1) + "_" + std::to_string(t.g) + "_" +
             (t.viscous ? (t.freq == 0 ? "freq0" : "viscous") : "eta0") + "_" +
             std::to_string(info.index);
    });

}  // namespace
