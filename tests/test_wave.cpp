// Plane-wave analysis: the cubic, eigenvalue and inverse helpers, veloc_aten
// against the uniform example cases, every wave against a high-precision
// solution of the same dispersion problem from 1e-6 Hz to 1e9 Hz, and the
// low-frequency limits of the fast waves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/readers.hpp"
#include "core/stop.hpp"
#include "driver/input.hpp"
#include "rockphys/rockphys.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "wave/wave.hpp"
#include "wave/wave_cell.hpp"

namespace {

using nlohmann::json;
using rp::cplx;

bool isnan_c(cplx z) { return std::isnan(z.real()) || std::isnan(z.imag()); }

// ---- cubeq2 ------------------------------------------------------------------

struct CubicCase {
  const char* name;
  cplx a, b, c, d;
  cplx x1, x2, x3;  // in the order the routine must return them
};
void PrintTo(const CubicCase& c, std::ostream* os) { *os << c.name; }

class CubicRoots : public ::testing::TestWithParam<CubicCase> {};

TEST_P(CubicRoots, RootsInFixedOrder) {
  const CubicCase& t = GetParam();
  cplx x1, x2, x3;
  rp::cubeq2(t.a, t.b, t.c, t.d, x1, x2, x3);
  EXPECT_LE(std::abs(x1 - t.x1), 1e-13 * std::abs(t.x1)) << x1;
  EXPECT_LE(std::abs(x2 - t.x2), 1e-13 * std::abs(t.x2)) << x2;
  EXPECT_LE(std::abs(x3 - t.x3), 1e-13 * std::abs(t.x3)) << x3;
}

const double kSqrt3 = std::sqrt(3.0);

INSTANTIATE_TEST_SUITE_P(
    Wave, CubicRoots,
    ::testing::Values(
        // (x-1)(x-2)(x-3): the principal cube root gives 3, then 1 and 2.
        CubicCase{"real_distinct", 1, -6, 11, -6, 3, 1, 2},
        CubicCase{"cube_of_8", 1, 0, 0, -8, 2, {-1, kSqrt3}, {-1, -kSqrt3}},
        // 2(x-1)(x-2)(x-3): a leading coefficient other than 1 must not change the roots.
        CubicCase{"scaled_leading", 2, -12, 22, -12, 3, 1, 2},
        // (x-2)(x-i)(x+i) = x^3 - 2x^2 + x - 2: w = 5 sqrt(3)/9 + 26/27 is real
        // and positive, so x1 is the real root and x2 = i lies at +120 degrees.
        CubicCase{"complex_pair", 1, -2, 1, -2, 2, {0, 1}, {0, -1}},
        // (x-1-i)(x-2-i)(x-3-i): the first case shifted by i has the same
        // depressed cubic, hence the same order.
        CubicCase{"shifted_by_i", 1, {-6, -3}, {8, 12}, {0, -10}, {3, 1}, {1, 1}, {2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wave, CubicWithVanishingWGivesNaN) {
  // (x-1)^3 and x^3 + 8 both make w = 0, so the correction term divides 0 by 0 (r = 0).
  const cplx polys[][4] = {{1, -3, 3, -1}, {1, 0, 0, 8}};
  for (const auto& p : polys) {
    cplx x1, x2, x3;
    rp::cubeq2(p[0], p[1], p[2], p[3], x1, x2, x3);
    EXPECT_TRUE(isnan_c(x1) && isnan_c(x2) && isnan_c(x3)) << x1 << x2 << x3;
  }
}

// ---- cautov ------------------------------------------------------------------

rp::CMat3 mat3(std::initializer_list<cplx> rows) {
  rp::CMat3 t;
  auto it = rows.begin();
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) t(i, j) = *it++;
  return t;
}

TEST(Wave, CautovDiagonalKeepsCubicOrder) {
  std::array<cplx, 3> lam;
  rp::cautov(mat3({1, 0, 0, 0, 2, 0, 0, 0, 3}), lam);
  EXPECT_NEAR(std::abs(lam[0] - 3.0), 0.0, 1e-13);
  EXPECT_NEAR(std::abs(lam[1] - 1.0), 0.0, 1e-13);
  EXPECT_NEAR(std::abs(lam[2] - 2.0), 0.0, 1e-13);
}

// Full matrices with known spectra: every off-diagonal term of the
// characteristic polynomial matters.
TEST(Wave, CautovFullMatrices) {
  struct Case {
    rp::CMat3 t;
    std::array<cplx, 3> eig;  // as a set
  };
  const Case cases[] = {
      // symmetric, eigenvalues 1, 3, 5
      {mat3({2, 1, 0, 1, 2, 0, 0, 0, 5}), {1, 3, 5}},
      // same spectrum through the lower-left and upper-right corners
      {mat3({2, 0, 1, 0, 5, 0, 1, 0, 2}), {1, 3, 5}},
      // companion matrix of (x - 1)(x - 2i)(x + 3) = x^3 + (2-2i)x^2 + (-3-4i)x + 6i
      {mat3({0, 0, {0, -6}, 1, 0, {3, 4}, 0, 1, {-2, 2}}), {1, {0, 2}, -3}},
      // its transpose
      {mat3({0, 1, 0, 0, 0, 1, {0, -6}, {3, 4}, {-2, 2}}), {1, {0, 2}, -3}},
  };
  for (const Case& c : cases) {
    std::array<cplx, 3> lam;
    rp::cautov(c.t, lam);
    for (const cplx& e : c.eig) {
      double best = 1e300;
      for (const cplx& l : lam) best = std::min(best, std::abs(l - e));
      EXPECT_LE(best, 1e-12 * std::max(1.0, std::abs(e))) << "eigenvalue " << e;
    }
  }
}

TEST(Wave, CautovTripleRootGivesNaN) {
  std::array<cplx, 3> lam;
  rp::cautov(mat3({2, 0, 0, 0, 2, 0, 0, 0, 2}), lam);
  EXPECT_TRUE(isnan_c(lam[0]) && isnan_c(lam[1]) && isnan_c(lam[2]));
}

// ---- c_invert ----------------------------------------------------------------

// A 5 x 5 matrix with distinct entries, diagonally dominant.
rp::CMat5 test_matrix(unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  rp::CMat5 m;
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) m(i, j) = cplx(u(g), u(g)) + (i == j ? cplx(6.0, 1.0) : 0.0);
  return m;
}

double identity_error(const rp::CMat5& inv, const rp::CMat5& m, int n) {
  double err = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx s = 0;
      for (int l = 1; l <= n; ++l) s += inv(i, l) * m(l, j);
      err = std::max(err, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return err;
}

TEST(Wave, CInvertOrderOneIsScaledReciprocalOnly) {
  rp::CMat5 m = test_matrix(7);
  const rp::CMat5 orig = m;
  m(1, 1) = cplx(3.0, 4.0);
  rp::c_invert(1, m);
  EXPECT_NEAR(m(1, 1).real(), 0.12, 1e-17);
  EXPECT_NEAR(m(1, 1).imag(), -0.16, 1e-17);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j)
      if (i != 1 || j != 1) {
        EXPECT_EQ(m(i, j), orig(i, j)) << i << "," << j;
      }
}

class CInvertOrder : public ::testing::TestWithParam<int> {};

TEST_P(CInvertOrder, InvertsLeadingBlockOnly) {
  const int n = GetParam();
  const rp::CMat5 orig = test_matrix(static_cast<unsigned>(100 + n));
  rp::CMat5 m = orig;
  rp::c_invert(n, m);
  EXPECT_LT(identity_error(m, orig, n), 1e-14);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j)
      if (i > n || j > n) {
        EXPECT_EQ(m(i, j), orig(i, j)) << i << "," << j;
      }
}

INSTANTIATE_TEST_SUITE_P(Wave, CInvertOrder, ::testing::Values(2, 3, 4, 5));

TEST(Wave, CInvertIllConditionedButNonsingular) {
  // Small but nonzero leading minors: bordering without pivoting still works.
  rp::CMat5 m = test_matrix(3);
  m(1, 1) = cplx(1e-3, 0);
  const rp::CMat5 orig = m;
  rp::c_invert(5, m);
  EXPECT_LT(identity_error(m, orig, 5), 1e-11);
}

TEST(Wave, CInvertZeroLeadingMinorGivesNaN) {
  // [[0, 1], [1, 0]] is its own inverse, but its first minor is zero.
  rp::CMat5 m;
  m(1, 2) = 1;
  m(2, 1) = 1;
  rp::c_invert(2, m);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_TRUE(isnan_c(m(i, j))) << i << "," << j << m(i, j);
}

// ---- veloc_aten against the example cases ------------------------------------

using Field = rp::CellArray rp::MaterialCoefficients::*;
struct NamedField {
  const char* name;
  Field f;
};
const NamedField kFields[] = {
    {"lambda1", &rp::MaterialCoefficients::lambda1},
    {"lambda3", &rp::MaterialCoefficients::lambda3},
    {"mu1", &rp::MaterialCoefficients::mu1},
    {"mu3", &rp::MaterialCoefficients::mu3},
    {"mu13", &rp::MaterialCoefficients::mu13},
    {"b1", &rp::MaterialCoefficients::b1},
    {"b2", &rp::MaterialCoefficients::b2},
    {"m", &rp::MaterialCoefficients::m},
    {"d3", &rp::MaterialCoefficients::d3},
    {"p11", &rp::MaterialCoefficients::p11},
    {"p12", &rp::MaterialCoefficients::p12},
    {"p13", &rp::MaterialCoefficients::p13},
    {"p22", &rp::MaterialCoefficients::p22},
    {"p23", &rp::MaterialCoefficients::p23},
    {"p33", &rp::MaterialCoefficients::p33},
    {"f11", &rp::MaterialCoefficients::f11},
    {"f12", &rp::MaterialCoefficients::f12},
    {"f22", &rp::MaterialCoefficients::f22},
};
const Field kModuli[] = {&rp::MaterialCoefficients::lambda1, &rp::MaterialCoefficients::lambda3,
                         &rp::MaterialCoefficients::mu1,     &rp::MaterialCoefficients::mu3,
                         &rp::MaterialCoefficients::mu13,    &rp::MaterialCoefficients::b1,
                         &rp::MaterialCoefficients::b2,      &rp::MaterialCoefficients::m,
                         &rp::MaterialCoefficients::d3};

// Every cell gets the coefficients of the case's cell (1,1).
std::unique_ptr<rp::MaterialCoefficients> uniform_coefficients(const json& cell11) {
  auto mc = std::make_unique<rp::MaterialCoefficients>();
  for (const NamedField& nf : kFields) ((*mc).*nf.f).fill(rp_test::num(cell11.at(nf.name)));
  return mc;
}

// The numbers of the labelled report lines and what each is; other lines
// (frequency, cell indices) must match exactly.
enum class Kind { velocity, attenuation, inv_q, q };
struct LineKinds {
  const char* prefix;
  std::vector<Kind> kinds;
};
const LineKinds kLineKinds[] = {
    {" vp1 = ", {Kind::velocity, Kind::attenuation, Kind::inv_q}}, {"  Q1 = ", {Kind::q}},
    {" vp2 = ", {Kind::velocity, Kind::attenuation, Kind::inv_q}}, {"  Q2 = ", {Kind::q}},
    {" vp3 = ", {Kind::velocity, Kind::attenuation, Kind::inv_q}}, {"  Q3 = ", {Kind::q}},
    {" vs1 = ", {Kind::velocity, Kind::attenuation, Kind::inv_q}}, {"  Qs1 = ", {Kind::q}},
    {" vs2 = ", {Kind::velocity, Kind::attenuation, Kind::inv_q}}, {"  Qs2 = ", {Kind::q}},
};

// dB per wavelength of a wave per unit of |Im s / Re s|.
constexpr double kAtten = 54.57505014459279;

// A plane-wave value against the accurate one, by the cases' tolerances;
// Q and the attenuation are compared through their 1000/Q.
bool same_wave_value(Kind kind, double got, double want) {
  switch (kind) {
    case Kind::velocity: return rp_test::same_velocity(got, want);
    case Kind::inv_q: return rp_test::same_inv_q(got, want);
    case Kind::q: return rp_test::same_inv_q(1000.0 / got, 1000.0 / want);
    case Kind::attenuation:
      return rp_test::same_inv_q(got / kAtten * 1000.0, want / kAtten * 1000.0);
  }
  return false;
}

class WaveCase : public ::testing::TestWithParam<std::string> {};

TEST_P(WaveCase, MatchesReference) {
  const std::string name = GetParam();
  const json ex = rp_test::expected(name);
  const int nx = ex.at("deck").at("nx").get<int>();
  const int ny = ex.at("deck").at("ny").get<int>();
  const double omega = rp_test::num(ex.at("omega"));
  const auto mc = uniform_coefficients(ex.at("cell11"));
  const json& last = ex.at("planewave").at("last");

  rp::Out con;
  con.capture();
  rp::PlaneWaveResults res;
  rp::veloc_aten(con, nx, ny, omega, *mc, res);

  // The ten results of the last cell.
  const std::tuple<const char*, Kind, double> got[] = {
      {"vp1", Kind::velocity, res.vp1},      {"vp2", Kind::velocity, res.vp2},
      {"vp3", Kind::velocity, res.vp3},      {"vs1", Kind::velocity, res.vs1},
      {"vs2", Kind::velocity, res.vs2},      {"inv_qp1", Kind::inv_q, res.inv_qp1},
      {"inv_qp2", Kind::inv_q, res.inv_qp2}, {"inv_qp3", Kind::inv_q, res.inv_qp3},
      {"inv_qs1", Kind::inv_q, res.inv_qs1}, {"inv_qs2", Kind::inv_q, res.inv_qs2}};
  for (const auto& [key, kind, v] : got)
    EXPECT_TRUE(same_wave_value(kind, v, rp_test::num(last.at(key))))
        << key << ": " << v << " vs " << rp_test::num(last.at(key));

  // Quality factors, attenuations and the eigen-solution of the cell (all
  // cells alike, so the middle cell's values are the last cell's).
  rp::PlaneWaveCell w;
  rp::plane_wave_cell(*mc, nx, ny, omega, w);
  const struct {
    const rp::PlaneWave* wave;
    const char *q, *at;
  } waves[] = {{&w.p1, "Q1", "atp1"},
               {&w.p2, "Q2", "atp2"},
               {&w.p3, "Q3", "atp3"},
               {&w.s1, "Qs1", "ats1"},
               {&w.s2, "Qs2", "ats2"}};
  for (const auto& x : waves) {
    EXPECT_TRUE(same_wave_value(Kind::q, x.wave->q, rp_test::num(last.at(x.q))))
        << x.q << ": " << x.wave->q;
    EXPECT_TRUE(same_wave_value(Kind::attenuation, x.wave->at, rp_test::num(last.at(x.at))))
        << x.at << ": " << x.wave->at;
  }
  EXPECT_TRUE(rp_test::same_number(w.p1.s, rp_test::cnum(last.at("slowness_p1")), 2e-9)) << w.p1.s;
  // Each eigenvalue sits in the slot of the closed-form root it belongs to:
  // the reference's closed-form roots are inaccurate, but each lies nearest
  // to the eigenvalue of its own slot. The slots then give the velocities
  // by the ordering rule (vp3 from the third, the faster of the first two is vp1).
  const json& cubic = last.at("eigenvalues");
  for (int n = 0; n < 3; ++n) {
    int nearest = 0;
    for (int m = 1; m < 3; ++m)
      if (std::abs(rp_test::cnum(cubic[m]) - w.lambda(n + 1)) <
          std::abs(rp_test::cnum(cubic[nearest]) - w.lambda(n + 1)))
        nearest = m;
    EXPECT_EQ(nearest, n) << "eigenvalue " << n + 1 << ": " << w.lambda(n + 1);
  }
  const bool second_fastest = w.c_raw[1] > w.c_raw[0];
  const char* vkey[3] = {second_fastest ? "vp2" : "vp1", second_fastest ? "vp1" : "vp2", "vp3"};
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(rp_test::same_velocity(w.c_raw[n], rp_test::num(last.at(vkey[n]))))
        << "c_raw " << n + 1 << ": " << w.c_raw[n];
    EXPECT_TRUE(rp_test::same_velocity(1.0 / std::sqrt(w.lambda(n + 1)).real(),
                                       rp_test::num(last.at(vkey[n]))))
        << "eigenvalue " << n + 1 << ": " << w.lambda(n + 1);
  }

  // Console report: from the asterisk header to the final empty record.
  const std::vector<std::string> ours = rp_test::lines_of(con.captured());
  const std::vector<std::string> all = rp_test::lines_of(
      rp_test::read_file(rp_test::cases_dir() + "/" + name + "/expected_stdout.txt"));
  const std::string stars = " ********************************************";
  const auto begin = std::find(all.begin(), all.end(), stars);
  const auto end = std::find_if(begin, all.end(), [](const std::string& l) {
    return l.rfind(" number of unknowns nodos", 0) == 0;
  });
  ASSERT_NE(begin, all.end());
  const std::vector<std::string> want(begin, end);
  ASSERT_EQ(ours.size(), want.size()) << con.captured();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto o = rp_test::split_number_tokens(ours[i]);
    const auto w = rp_test::split_number_tokens(want[i]);
    const std::vector<double>& a = o.numbers;
    const std::vector<double>& b = w.numbers;
    EXPECT_EQ(o.skeleton, w.skeleton) << "line " << i;
    if (a.size() != b.size()) continue;
    const LineKinds* lk = nullptr;
    for (const LineKinds& x : kLineKinds)
      if (want[i].rfind(x.prefix, 0) == 0) lk = &x;
    for (std::size_t n = 0; n < a.size(); ++n) {
      const bool same =
          lk ? same_wave_value(lk->kinds[n], a[n], b[n]) : rp_test::same_number(a[n], b[n], 0.0);
      EXPECT_TRUE(same) << "line " << i << " number " << n << ": " << ours[i] << " | " << want[i];
    }
  }
}

// Every complete case except the porosity-map one has all cells alike.
INSTANTIATE_TEST_SUITE_P(Wave, WaveCase,
                         ::testing::Values("a_permafrost_uniform_20", "b_shaley_uniform_20_t",
                                           "e_permafrost_uniform_60", "f_1x1_permafrost",
                                           "f_3x3_shaley", "two_layer_permafrost_10x12"));

// ---- veloc_aten edge cases ---------------------------------------------------

const std::string kHeader =
    " ********************************************\n\n"
    "  ANGULAR FREQUENCY :   628.31853071795865  (HZ)\n\n"
    " ********************************************\n";

class WaveThinGrid : public ::testing::TestWithParam<std::pair<int, int>> {};

// nx/2 or ny/2 is 0: the header is printed, no velocity block, and the
// results come from cell (nx, ny), here with all moduli four times larger.
TEST_P(WaveThinGrid, HeaderOnlyAndLastCellResults) {
  const auto [nx, ny] = GetParam();
  const json ex = rp_test::expected("a_permafrost_uniform_20");
  const json& ref = ex.at("planewave").at("last");
  const double omega = rp_test::num(ex.at("omega"));
  auto mc = uniform_coefficients(ex.at("cell11"));
  for (Field f : kModuli) ((*mc).*f)(nx, ny) = 4.0 * ((*mc).*f)(1, 1);

  rp::Out con;
  con.capture();
  rp::PlaneWaveResults res;
  rp::veloc_aten(con, nx, ny, omega, *mc, res);
  EXPECT_EQ(con.captured(), kHeader + "\n");
  // Velocities scale with the square root of the moduli; Q does not change.
  EXPECT_TRUE(rp_test::same_velocity(res.vp1, 2 * rp_test::num(ref.at("vp1")))) << res.vp1;
  EXPECT_TRUE(rp_test::same_velocity(res.vs2, 2 * rp_test::num(ref.at("vs2")))) << res.vs2;
  EXPECT_TRUE(rp_test::same_inv_q(res.inv_qs1, rp_test::num(ref.at("inv_qs1")))) << res.inv_qs1;
}

INSTANTIATE_TEST_SUITE_P(Wave, WaveThinGrid,
                         ::testing::Values(std::pair{1, 1}, std::pair{1, 4}, std::pair{5, 1}));

TEST(Wave, NoCellsLeaveResultsUntouched) {
  const json ex = rp_test::expected("a_permafrost_uniform_20");
  const auto mc = uniform_coefficients(ex.at("cell11"));
  for (const auto& [nx, ny] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, 4}}) {
    rp::Out con;
    con.capture();
    rp::PlaneWaveResults res{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
    rp::veloc_aten(con, nx, ny, 628.0, *mc, res);
    EXPECT_EQ(con.captured(), "\n");
    const double vals[] = {res.vp1,     res.vp2,     res.vp3,     res.vs1,     res.vs2,
                           res.inv_qp1, res.inv_qp2, res.inv_qp3, res.inv_qs1, res.inv_qs2};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(vals[i], -(i + 1));
  }
}

// The report comes from the cell (nx/2, ny/2), the results from (nx, ny).
TEST(Wave, MiddleCellReportedLastCellReturned) {
  const json ex = rp_test::expected("a_permafrost_uniform_20");
  const double omega = rp_test::num(ex.at("omega"));
  auto mc = uniform_coefficients(ex.at("cell11"));
  for (Field f : kModuli) ((*mc).*f)(2, 3) = 4.0 * ((*mc).*f)(1, 1);  // middle of 5 x 6
  rp::Out con;
  con.capture();
  rp::PlaneWaveResults res;
  rp::veloc_aten(con, 5, 6, omega, *mc, res);
  const double vp1 = rp_test::num(ex.at("planewave").at("last").at("vp1"));
  EXPECT_TRUE(rp_test::same_velocity(res.vp1, vp1));
  std::vector<double> nums;
  for (const std::string& l : rp_test::lines_of(con.captured()))
    if (l.rfind(" vp1 = ", 0) == 0) nums = rp_test::split_number_tokens(l).numbers;
  ASSERT_EQ(nums.size(), 3u);
  EXPECT_TRUE(rp_test::same_velocity(nums[0], 2 * vp1)) << nums[0];
}

// ---- ordering of the waves in an uncoupled medium ----------------------------

// A cell without elastic or inertial coupling: E is diagonal with E(1,1) = m =
// E(4,4) = 1, so the compressional block of S is diag(p11, p22 - i f22/omega,
// p33) and, with p13 = p23 = f11 = f12 = 0, the shear block is
// diag(A(2,2)/mu1, p33/mu3) with A(2,2) = p11 - p12^2/A(3,3).
struct Uncoupled {
  double p11, p12, p22, f22_over_omega, p33, mu1, mu3;
};

std::unique_ptr<rp::MaterialCoefficients> uncoupled_cell(const Uncoupled& u, double omega) {
  auto mc = std::make_unique<rp::MaterialCoefficients>();
  mc->mu1(1, 1) = u.mu1;
  mc->lambda1(1, 1) = 1.0 - 2.0 * u.mu1;
  mc->mu3(1, 1) = u.mu3;
  mc->lambda3(1, 1) = 1.0 - 2.0 * u.mu3;
  mc->m(1, 1) = 1.0;
  mc->p11(1, 1) = u.p11;
  mc->p12(1, 1) = u.p12;
  mc->p22(1, 1) = u.p22;
  mc->f22(1, 1) = u.f22_over_omega * omega;
  mc->p33(1, 1) = u.p33;
  return mc;
}

// Velocity and Q of a wave whose eigenvalue (squared slowness) is lam.
double vel(cplx lam) { return 1.0 / std::sqrt(lam).real(); }
double qual(cplx lam) { return std::fabs(std::sqrt(lam).real() / std::sqrt(lam).imag()); }

// The wave against the exact eigenvalue lam; a lossless wave has 1000/Q = 0
// (to rounding).
void expect_wave(const rp::PlaneWave& w, cplx lam, const char* what) {
  EXPECT_NEAR(w.v, vel(lam), 1e-13 * vel(lam)) << what;
  EXPECT_TRUE(rp_test::same_number(w.inv_q, 1000.0 / qual(lam), 1e-12, 1e-12))
      << what << ": 1000/Q = " << w.inv_q;
}

// The entry of diag nearest to z.
cplx nearest(const cplx (&diag)[3], cplx z) {
  cplx best = diag[0];
  for (const cplx& d : diag)
    if (std::abs(d - z) < std::abs(best - z)) best = d;
  return best;
}

TEST(Wave, CompressionalOrderFollowsRootsNotSize) {
  const double omega = 100.0;
  // diag(1, 2, 3): roots 3, 1, 2, so c2 > c1 and vp3 lies between vp1 and vp2;
  // diag(2, 4 - 4i, 3): the first root is faster than the second.
  const struct {
    Uncoupled u;
    cplx diag[3];
    bool first_faster;
  } cases[] = {{{1, 0, 2, 0, 3, 1, 1}, {1, 2, 3}, false},
               {{2, 0, 4, 4, 3, 1, 1}, {2, {4, -4}, 3}, true}};
  for (const auto& c : cases) {
    // The roots' order is cautov's, checked on its own above; each slot then
    // holds the exact eigenvalue its closed-form root approximates.
    std::array<cplx, 3> lam;
    rp::cautov(mat3({c.diag[0], 0, 0, 0, c.diag[1], 0, 0, 0, c.diag[2]}), lam);
    for (cplx& l : lam) l = nearest(c.diag, l);
    ASSERT_EQ(vel(lam[0]) > vel(lam[1]), c.first_faster);
    const auto mc = uncoupled_cell(c.u, omega);
    rp::PlaneWaveCell w;
    rp::plane_wave_cell(*mc, 1, 1, omega, w);
    expect_wave(w.p1, c.first_faster ? lam[0] : lam[1], "vp1");
    expect_wave(w.p2, c.first_faster ? lam[1] : lam[0], "vp2");
    expect_wave(w.p3, lam[2], "vp3");
  }
}

TEST(Wave, ShearWavesKeepTheirOwnAttenuation) {
  const double omega = 100.0;
  // p11 - p12^2/(4 - 4i) = 2.5 - (0.5 + 0.5i) = 2 - 0.5i: the solid-1 shear
  // wave is lossy, the solid-3 one (p33/mu3) lossless.
  const cplx lossy(2.0, -0.5);
  const struct {
    double p33;
    bool lossless_faster;
  } cases[] = {{1.0, true}, {4.0, false}};
  for (const auto& c : cases) {
    const auto mc = uncoupled_cell({2.5, 2.0, 4.0, 4.0, c.p33, 1.0, 1.0}, omega);
    rp::PlaneWaveCell w;
    rp::plane_wave_cell(*mc, 1, 1, omega, w);
    expect_wave(w.s1, c.lossless_faster ? cplx(c.p33) : lossy, "vs1");
    expect_wave(w.s2, c.lossless_faster ? lossy : cplx(c.p33), "vs2");
  }
}

// ---- accuracy against a high-precision solution ------------------------------

// A rock of one of the two models: an example deck with other fractions.
struct Rock {
  const char* name;
  const char* deck;    // under examples/
  double phi_a;        // absolute porosity (permafrost)
  double s3;           // shale proportion (shaley sand)
  double phiw;         // water porosity of the cell
  double capa_factor;  // on both reference permeabilities (permafrost)
};
const Rock kRocks[] = {
    {"permafrost_ice_rich", "permafrost_uniform_20.deck", 0.35, 0.0, 0.10, 1.0},
    {"permafrost_ice_poor", "permafrost_uniform_20.deck", 0.35, 0.0, 0.32, 1.0},
    {"permafrost_case", "permafrost_uniform_20.deck", 0.35, 0.0, 0.28, 1.0},
    {"permafrost_tight", "permafrost_uniform_20.deck", 0.35, 0.0, 0.20, 1e-3},
    {"shaley_sand_rich", "shaley_sand_uniform_20.deck", 0.35, 0.05, 0.30, 1.0},
    {"shaley_shale_rich", "shaley_sand_uniform_20.deck", 0.35, 0.70, 0.10, 1.0},
    {"shaley_case", "shaley_sand_uniform_20.deck", 0.35, 0.20, 0.20, 1.0},
};

rp::InputDeck rock_deck(const Rock& r) {
  std::istringstream text(rp_test::read_file(std::string(RP_SOURCE_DIR) + "/examples/" + r.deck));
  rp::LineReader in(text, r.deck);
  rp::Out con;
  con.capture();
  rp::InputDeck d;
  rp::readata(in, con, d);
  d.nx = d.ny = 1;
  d.phi_a(1) = r.phi_a;
  d.s3(1) = r.s3;
  d.capa_1_0(1) *= r.capa_factor;
  d.capa_3_0(1) *= r.capa_factor;
  return d;
}

// The coefficients of the rock's cell (1, 1) at omega, from the rock physics.
std::unique_ptr<rp::MaterialCoefficients> rock_cell(const Rock& r, const rp::InputDeck& d,
                                                    double omega) {
  rp::IntCellArray matnum;
  matnum(1, 1) = 1;
  rp::CellArray phiw;
  phiw(1, 1) = r.phiw;
  auto mc = std::make_unique<rp::MaterialCoefficients>();
  rp::Out con;
  con.capture();
  rp::PhaseFractions last;
  rp::e_modulus(con, d, matnum, phiw, omega, *mc);
  rp::mass_visco_coef(con, d, matnum, phiw, *mc, last);
  return mc;
}

constexpr double kTwoPi = 6.283185307179586;

// 10^(n/2) Hz for n = 2 log10(lo) .. 2 log10(hi).
std::vector<double> half_decades(int lo_exp, int hi_exp) {
  std::vector<double> f;
  for (int n = 2 * lo_exp; n <= 2 * hi_exp; ++n) f.push_back(std::pow(10.0, 0.5 * n));
  return f;
}

// The high-precision solution of every item ({coef, omega}) from the mpmath
// solver of tests/support, in the order of the items.
json high_precision_waves(const json& items, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rp_wave_ref_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream in(dir / "in.json");
    in << items.dump();
  }
  const std::string python = RP_PYTHON;
  const std::string script = std::string(RP_SOURCE_DIR) + "/tests/support/planewave_reference.py";
  const std::string cmd = "'" + (python.empty() ? std::string("python3") : python) + "' '" +
                          script + "' < '" + (dir / "in.json").string() + "' > '" +
                          (dir / "out.json").string() + "' 2> '" + (dir / "err.txt").string() + "'";
  const int rc = std::system(cmd.c_str());
  json out;
  if (rc == 0) {
    out = json::parse(rp_test::read_file((dir / "out.json").string()));
  } else {
    error = rp_test::read_file((dir / "err.txt").string());
  }
  fs::remove_all(dir);
  return out;
}

// Every wave of every rock from 1e-6 Hz to 1e9 Hz against the dispersion
// problem of the same cell (its eighteen coefficients and omega, as doubles)
// solved with 50 significant digits.
TEST(WaveAccuracy, AllWavesAgreeWithTheHighPrecisionSolution) {
  struct Point {
    const Rock* rock;
    double freq;
    rp::PlaneWaveCell w;
  };
  std::vector<Point> points;
  json items = json::array();
  for (const Rock& r : kRocks) {
    const rp::InputDeck d = rock_deck(r);
    for (double f : half_decades(-6, 9)) {
      const double omega = kTwoPi * f;
      const auto mc = rock_cell(r, d, omega);
      Point p{&r, f, {}};
      rp::plane_wave_cell(*mc, 1, 1, omega, p.w);
      json coef;
      for (const NamedField& nf : kFields) coef[nf.name] = ((*mc).*nf.f)(1, 1);
      items.push_back({{"coef", coef}, {"omega", omega}});
      points.push_back(p);
    }
  }
  std::string error;
  const json ref = high_precision_waves(items, error);
  ASSERT_EQ(ref.size(), points.size())
      << "the high-precision solution needs python3 with mpmath (Debian python3-mpmath, "
         "scripts/deps.sh):\n"
      << error;

  // Worst errors over the whole grid: relative for the velocities, in units
  // of the tolerance for 1000/Q.
  double worst_v = 0, worst_q_rel = 0, worst_q_abs = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    const rp::PlaneWaveCell& w = p.w;
    const std::tuple<const char*, Kind, double> got[] = {
        {"vp1", Kind::velocity, w.p1.v},      {"vp2", Kind::velocity, w.p2.v},
        {"vp3", Kind::velocity, w.p3.v},      {"vs1", Kind::velocity, w.s1.v},
        {"vs2", Kind::velocity, w.s2.v},      {"inv_qp1", Kind::inv_q, w.p1.inv_q},
        {"inv_qp2", Kind::inv_q, w.p2.inv_q}, {"inv_qp3", Kind::inv_q, w.p3.inv_q},
        {"inv_qs1", Kind::inv_q, w.s1.inv_q}, {"inv_qs2", Kind::inv_q, w.s2.inv_q}};
    for (const auto& [key, kind, v] : got) {
      const double want = std::stod(ref[i].at(key).get<std::string>());
      EXPECT_TRUE(std::isfinite(v)) << p.rock->name << " at " << p.freq << " Hz: " << key;
      EXPECT_TRUE(same_wave_value(kind, v, want))
          << p.rock->name << " at " << p.freq << " Hz: " << key << " = " << v << ", accurate "
          << want;
      const double err = std::fabs(v - want);
      if (kind == Kind::velocity) {
        worst_v = std::max(worst_v, err / want);
      } else if (std::fabs(want) >= 1e-3) {
        worst_q_rel = std::max(worst_q_rel, err / std::fabs(want));
      } else {
        worst_q_abs = std::max(worst_q_abs, err);
      }
    }
  }
  std::printf(
      "worst errors over %zu cells: velocities %.2g relative; 1000/Q %.2g relative "
      "(at or above 1e-3), %.2g absolute (below)\n",
      points.size(), worst_v, worst_q_rel, worst_q_abs);
}

// The low-frequency limits of one rock: relative motion frozen by friction,
// the fast waves move solid 1, fluid and solid 3 as one body of density
// rho = p11 + 2 p13 + p33 with the locked P modulus (lambda1 + 2 mu1) +
// (lambda3 + 2 mu3) + 2 (d3 + mu13) and the locked shear modulus
// mu1 + mu13 + mu3; their 1000/Q vanish in proportion to f.
struct LowFrequency {
  std::vector<double> vp1, vs1, inv_qp1, inv_qs1;
  double vp_locked = 0, vs_locked = 0;
};

LowFrequency low_frequency(const Rock& r, const std::vector<double>& freqs) {
  const rp::InputDeck d = rock_deck(r);
  LowFrequency lf;
  for (double f : freqs) {
    const auto mc = rock_cell(r, d, kTwoPi * f);
    rp::PlaneWaveCell w;
    rp::plane_wave_cell(*mc, 1, 1, kTwoPi * f, w);
    lf.vp1.push_back(w.p1.v);
    lf.vs1.push_back(w.s1.v);
    lf.inv_qp1.push_back(w.p1.inv_q);
    lf.inv_qs1.push_back(w.s1.inv_q);
    if (f == freqs.front()) {
      const rp::MaterialCoefficients& c = *mc;
      const double rho = c.p11(1, 1) + 2.0 * c.p13(1, 1) + c.p33(1, 1);
      const double m = (c.lambda1(1, 1) + 2.0 * c.mu1(1, 1)) +
                       (c.lambda3(1, 1) + 2.0 * c.mu3(1, 1)) + 2.0 * (c.d3(1, 1) + c.mu13(1, 1));
      lf.vp_locked = std::sqrt(m / rho);
      lf.vs_locked = std::sqrt((c.mu1(1, 1) + c.mu13(1, 1) + c.mu3(1, 1)) / rho);
    }
  }
  return lf;
}

// Over the decades 1e-6 .. 1e-1 Hz: vp1 and vs1 rise monotonically from
// their locked values, their distance from them shrinking with the square of
// the frequency (100 per decade) down to rounding; 1000/Q divided by f
// converges, its change from decade to decade shrinking in the same way.
TEST(WaveAccuracy, FastWavesTendToTheirLowFrequencyLimits) {
  std::vector<double> freqs;
  for (int e = -6; e <= -1; ++e) freqs.push_back(std::pow(10.0, e));
  for (const Rock& r : kRocks) {
    SCOPED_TRACE(r.name);
    const LowFrequency lf = low_frequency(r, freqs);
    for (const auto& [v, limit, what] :
         {std::tuple{&lf.vp1, lf.vp_locked, "vp1"}, std::tuple{&lf.vs1, lf.vs_locked, "vs1"}}) {
      EXPECT_NEAR((*v)[0] / limit, 1.0, 1e-13) << what;
      for (std::size_t n = 0; n + 1 < v->size(); ++n) {
        // Monotone up to rounding.
        EXPECT_LE((*v)[n], (*v)[n + 1] * (1.0 + 1e-15)) << what << " at " << freqs[n] << " Hz";
        const double gap = (*v)[n] - limit, next = (*v)[n + 1] - limit;
        if (gap > 1e-13 * limit) {
          EXPECT_GT(next / gap, 50.0) << what << " at " << freqs[n] << " Hz";
          EXPECT_LT(next / gap, 150.0) << what << " at " << freqs[n] << " Hz";
        }
      }
    }
    for (const auto& [q, what] :
         {std::pair{&lf.inv_qp1, "1000/qp1"}, std::pair{&lf.inv_qs1, "1000/qs1"}}) {
      std::vector<double> change;  // |(1000/Q / f) at the next decade over this one - 1|
      for (std::size_t n = 0; n + 1 < q->size(); ++n) {
        EXPECT_GT((*q)[n], 0.0) << what << " at " << freqs[n] << " Hz";
        change.push_back(std::fabs(((*q)[n + 1] / freqs[n + 1]) / ((*q)[n] / freqs[n]) - 1.0));
      }
      EXPECT_LT(change[0], 1e-9) << what;
      for (std::size_t n = 0; n + 1 < change.size(); ++n)
        if (change[n] > 1e-12) {
          EXPECT_GT(change[n + 1] / change[n], 50.0) << what << " at " << freqs[n] << " Hz";
          EXPECT_LT(change[n + 1] / change[n], 150.0) << what << " at " << freqs[n] << " Hz";
        }
    }
  }
}

// Zero or undefined frequency, or an undefined coefficient: every result is
// not a number (the run's velocity checks let it pass), and the cell ends.
TEST(Wave, UndefinedInputsGiveNaN) {
  const json ex = rp_test::expected("b_shaley_uniform_20_t");
  const double omega = rp_test::num(ex.at("omega"));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    double omega;
    Field field;  // set to NaN when given
  } cases[] = {{"omega = 0", 0.0, nullptr},
               {"omega = NaN", nan, nullptr},
               {"p22 = NaN", omega, &rp::MaterialCoefficients::p22},
               {"f11 = NaN", omega, &rp::MaterialCoefficients::f11},
               {"mu1 = NaN", omega, &rp::MaterialCoefficients::mu1}};
  for (const auto& c : cases) {
    auto mc = uniform_coefficients(ex.at("cell11"));
    if (c.field) ((*mc).*c.field)(1, 1) = nan;
    rp::PlaneWaveCell w;
    rp::plane_wave_cell(*mc, 1, 1, c.omega, w);
    for (const rp::PlaneWave* x : {&w.p1, &w.p2, &w.p3, &w.s1, &w.s2}) {
      EXPECT_TRUE(std::isnan(x->v)) << c.what << ": " << x->v;
      EXPECT_TRUE(std::isnan(x->inv_q)) << c.what << ": " << x->inv_q;
    }
  }
}

// ---- velocity checks -----------------------------------------------------

TEST(Wave, NonPositiveVelocityStops) {
  struct Case {
    int which;  // 0..4: vp1, vp2, vp3, vs1, vs2
    double v;
    int status;
    const char* record;
  };
  const Case cases[] = {
      {0, -1.5, 2000, "  error, vp1 is negative, vp1 =  -1.5\n"},
      {1, 0.0, 2001, "  error, vp2 is negative, vp2 =  0\n"},
      {2, -2.0, 2002, "  error, vp3 is negative, vp3 =  -2\n"},
      {3, -0.0, 2003, "  error, vs1 is negative, vs1 =  -0\n"},
      {4, -std::numeric_limits<double>::infinity(), 2004,
       "  error, vs2 is negative, vs2 =  -Infinity\n"},
  };
  for (const Case& c : cases) {
    rp::PlaneWaveCell w;
    rp::PlaneWave* waves[] = {&w.p1, &w.p2, &w.p3, &w.s1, &w.s2};
    for (rp::PlaneWave* x : waves) x->v = 100.0;
    // Velocities tested after the offending one must not be reached.
    for (int i = c.which + 1; i < 5; ++i) waves[i]->v = -1.0;
    waves[c.which]->v = c.v;
    rp::Out con;
    con.capture();
    try {
      rp::check_velocities(con, w);
      ADD_FAILURE() << "no stop for status " << c.status;
    } catch (const rp::Stop& s) {
      EXPECT_EQ(s.status, c.status);
    }
    EXPECT_EQ(con.captured(), c.record);
  }
}

TEST(Wave, NaNAndInfiniteVelocitiesPass) {
  rp::PlaneWaveCell w;
  w.p1.v = std::nan("");
  w.p2.v = std::numeric_limits<double>::infinity();
  w.p3.v = std::nan("");
  w.s1.v = 1e-300;
  w.s2.v = std::nan("");
  rp::Out con;
  con.capture();
  EXPECT_NO_THROW(rp::check_velocities(con, w));
  EXPECT_EQ(con.captured(), "");
}

// A negative shear modulus makes the shear eigenvalue nearly negative real;
// the principal root keeps Re(s) >= 0, so the velocities stay positive or
// infinite and the run goes on.
TEST(Wave, NegativeShearModulusDoesNotStop) {
  const json ex = rp_test::expected("a_permafrost_uniform_20");
  auto mc = uniform_coefficients(ex.at("cell11"));
  mc->mu1.fill(-mc->mu1(1, 1));
  mc->mu3.fill(-mc->mu3(1, 1));
  rp::Out con;
  con.capture();
  rp::PlaneWaveResults res;
  EXPECT_NO_THROW(rp::veloc_aten(con, 2, 2, rp_test::num(ex.at("omega")), *mc, res));
  EXPECT_FALSE(res.vs1 <= 0.0);
  EXPECT_FALSE(res.vs2 <= 0.0);
}

}  // namespace
