// The stiffness tests checked against what holds whatever the code:
// - a uniform sample: both solids move with the plates' linear displacement,
//   which the elements represent exactly: C11 = C33 = the locked P-wave
//   modulus, C55 = m1 + m3 + m13 (the element form's shear terms with the
//   solids together), C13 = C11 - 2 C55, C15 = C35 = 0, real, and the waves
//   do not depend on the angle;
// - horizontal layers: the vertical test is the bonded-plate test (its plate
//   is rigid, the bonded one ties each top vertex, and on layers the two
//   coincide); the shear test of a column one cell wide is the exact
//   one-dimensional shear with the fluid held (support/exact_shear.hpp),
//   converging under refinement, between the slipping (low frequency) and
//   locked (high frequency) series limits; a wide column moves toward the
//   one-dimensional shear with the fluid free;
// - a 90 degree turn of the sample exchanges C11 and C33, the two C13 and the
//   two shear tests, and the two C13 agree (reciprocity) on any sample;
// - passivity: Im C is positive semi-definite on random patchy samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/exact_shear.hpp"
#include "support/layer_limits.hpp"
#include "support/plate.hpp"
#include "support/program_runs.hpp"
#include "support/random_fields.hpp"
#include "wave/anisotropic.hpp"

namespace {

using rp::cplx;
using rp::PlateTest;
using rp_test::PlateSample;
using rp_test::PlateSolver;

constexpr double kTwoPi = 6.283185307179586;
constexpr unsigned kAll = rp::plate_bit(PlateTest::vertical) |
                          rp::plate_bit(PlateTest::horizontal) | rp::plate_bit(PlateTest::shear) |
                          rp::plate_bit(PlateTest::shear_turned);

const char* const kPermafrost = "a_permafrost_uniform_20";
const char* const kShaley = "b_shaley_uniform_20_t";

double rel(cplx a, cplx b) { return std::abs(a - b) / std::abs(b); }

rp::Stiffness solve(PlateSolver& solver, const PlateSample& p, double f, unsigned tests = kAll) {
  int flag = -1;
  rp::Stiffness c = solver.stiffness(p, f, tests, &flag);
  EXPECT_EQ(flag, 0);
  return c;
}

PlateSample sample(const char* deck, int nx, int ny, std::function<double(int, int)> phiw) {
  PlateSample p;
  p.deck_case = deck;
  p.nx = nx;
  p.ny = ny;
  p.phiw = std::move(phiw);
  return p;
}

// A random binary patchy field of two water porosities.
std::function<double(int, int)> patchy(int nx, unsigned seed, double lo, double hi) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution coin(0.5);
  std::vector<double> v;
  for (int i = 0; i < nx * nx; ++i) v.push_back(coin(gen) ? hi : lo);
  // the corners: the deck's checks read cell (1, 1) of the sample and of the
  // turned one (permafrost refuses 0.05 there)
  for (int c : {0, nx - 1, nx * (nx - 1), nx * nx - 1}) v[static_cast<std::size_t>(c)] = hi;
  return [v, nx](int j, int k) { return v[static_cast<std::size_t>((k - 1) * nx + (j - 1))]; };
}

// ------------------------------------------------------------ uniform sample

TEST(StiffnessUniform, LockedModuliAtEveryFrequencyAndWavesIndependentOfAngle) {
  struct Case {
    const char* deck;
    double phiw;
    int nx, ny;
  };
  const Case cases[] = {{kPermafrost, 0.28, 3, 4},
                        {kPermafrost, 0.15, 1, 1},
                        {kShaley, 0.2, 4, 3},
                        {kShaley, 0.32, 5, 2}};
  PlateSolver solver;
  double worst = 0;
  for (const Case& c : cases) {
    for (double f : {1e-3, 10.0, 1e3, 1e6}) {
      SCOPED_TRACE(std::string(c.deck) + " phiw " + std::to_string(c.phiw) + " " +
                   std::to_string(c.nx) + " x " + std::to_string(c.ny) + " at " +
                   std::to_string(f) + " Hz");
      const double phiw = c.phiw;
      const rp::Stiffness s =
          solve(solver, sample(c.deck, c.nx, c.ny, [phiw](int, int) { return phiw; }), f);
      const rp::MaterialCoefficients& mc = solver.system().mc;
      const double p_mod = (mc.lambda1(1, 1) + 2.0 * mc.mu1(1, 1)) +
                           (mc.lambda3(1, 1) + 2.0 * mc.mu3(1, 1)) +
                           2.0 * (mc.d3(1, 1) + mc.mu13(1, 1));
      const double s_mod = mc.mu1(1, 1) + mc.mu3(1, 1) + mc.mu13(1, 1);
      const double errs[] = {rel(s.c11, p_mod),
                             rel(s.c33, p_mod),
                             rel(s.c55, s_mod),
                             rel(s.c55_turned, s_mod),
                             std::abs(s.c13 - (p_mod - 2.0 * s_mod)) / p_mod,
                             std::abs(s.c13_horizontal - (p_mod - 2.0 * s_mod)) / p_mod,
                             std::abs(s.c15) / p_mod,
                             std::abs(s.c35) / p_mod,
                             std::abs(s.c11.imag()) / p_mod,
                             std::abs(s.c55.imag()) / p_mod};
      for (double e : errs) {
        EXPECT_LE(e, 1e-11);
        worst = std::max(worst, e);
      }
      const cplx c13 = (s.c13 + s.c13_horizontal) / 2.0;
      const rp::AngleWaves w0 = rp::angle_waves(s.c11, c13, s.c33, s.c55, 2000.0, 0.0);
      for (double a : {30.0, 45.0, 90.0}) {
        const rp::AngleWaves w = rp::angle_waves(s.c11, c13, s.c33, s.c55, 2000.0, a);
        EXPECT_NEAR(w.qp.velocity / w0.qp.velocity, 1.0, 1e-11) << a;
        EXPECT_NEAR(w.qsv.velocity / w0.qsv.velocity, 1.0, 1e-11) << a;
      }
      EXPECT_NEAR(w0.qp.velocity, std::sqrt(p_mod / 2000.0), 1e-9 * w0.qp.velocity);
      EXPECT_NEAR(w0.qsv.velocity, std::sqrt(s_mod / 2000.0), 1e-9 * w0.qsv.velocity);
    }
  }
  std::printf("uniform: largest deviation from the locked moduli %.3g\n", worst);
}

// ------------------------------------------------------------ layered column

std::vector<rp_test::ColumnLayer> layers_of(const PlateSolver& solver, int ny, double h) {
  std::vector<rp_test::ColumnLayer> layers;
  for (int k = 1; k <= ny; ++k)
    layers.push_back(rp_test::column_layer(solver.system().mc, 1, k, h));
  return layers;
}

// Rows of water porosities, each `cells` cells thick.
std::function<double(int, int)> rows_of(std::vector<double> rows, int cells) {
  return [rows, cells](int, int k) { return rows[static_cast<std::size_t>((k - 1) / cells)]; };
}

TEST(StiffnessLayers, VerticalTestIsTheBondedPlateTestOnLayers) {
  const std::pair<const char*, std::vector<double>> columns[] = {
      {kPermafrost, {0.30, 0.05, 0.30, 0.15}}, {kShaley, {0.30, 0.12, 0.20}}};
  PlateSolver solver;
  double worst = 0;
  for (const auto& [deck, rows] : columns) {
    const PlateSample p = sample(deck, 3, static_cast<int>(rows.size()) * 2, rows_of(rows, 2));
    for (double f : {1e-2, 1.0, 1e2, 1e4, 1e6}) {
      SCOPED_TRACE(std::string(deck) + " at " + std::to_string(f) + " Hz");
      const rp::Stiffness s = solve(solver, p, f, rp::plate_bit(PlateTest::vertical));
      const rp_test::PlateSolution b = solver.solve(p, f, rp::TestKind::bonded);
      ASSERT_EQ(b.flag, 0);
      EXPECT_LE(rel(s.c33, b.modulus), 1e-10);
      worst = std::max(worst, rel(s.c33, b.modulus));
    }
  }
  std::printf("layers: largest |C33 / bonded M - 1| %.3g\n", worst);
}

// A permafrost column of two layers, 0.30 and 0.05, 0.1 m each: the solids
// slip against each other in shear through their friction, 1000/Q of C55
// peaks near 10 Hz.
TEST(StiffnessLayers, ShearOfAColumnOneCellWideConvergesToTheExactShearWithTheFluidHeld) {
  PlateSolver solver;
  const double f = 10.0, omega = kTwoPi * f;
  std::vector<double> err;
  cplx exact_held, exact_free;
  for (int cells : {10, 20, 40}) {
    PlateSample p = sample(kPermafrost, 1, 2 * cells, rows_of({0.30, 0.05}, cells));
    p.h = 0.1 / cells;
    const rp::Stiffness s = solve(solver, p, f, rp::plate_bit(PlateTest::shear));
    const std::vector<rp_test::ColumnLayer> layers = layers_of(solver, p.ny, p.h);
    exact_held = rp_test::exact_shear_modulus(layers, omega, rp_test::ShearFluid::held);
    exact_free = rp_test::exact_shear_modulus(layers, omega, rp_test::ShearFluid::free);
    const double q = s.c55.imag() / s.c55.real(), qe = exact_held.imag() / exact_held.real();
    err.push_back(std::fabs(q / qe - 1.0));
    std::printf(
        "shear column, %d cells a layer: 1000/Q %.5g, exact (fluid held) %.5g, "
        "(fluid free) %.5g; Re C55 %.8g, exact %.8g\n",
        cells, 1000.0 * q, 1000.0 * qe, 1000.0 * exact_free.imag() / exact_free.real(),
        s.c55.real(), exact_held.real());
  }
  // second order: the error falls by about 4 with each halving of the cells
  EXPECT_LT(err[0], 1e-2);
  EXPECT_NEAR(err[0] / err[1], 4.0, 0.5);
  EXPECT_NEAR(err[1] / err[2], 4.0, 0.5);
}

TEST(StiffnessLayers, ShearBetweenTheSlippingAndTheLockedSeriesLimits) {
  PlateSolver solver;
  const PlateSample p = sample(kPermafrost, 1, 20, rows_of({0.30, 0.05}, 10));
  // the exact column's own limits at both ends of the band
  (void)solve(solver, p, 1.0, rp::plate_bit(PlateTest::shear));
  const std::vector<rp_test::ColumnLayer> layers = layers_of(solver, p.ny, p.h);
  const double slipping = rp_test::slipping_shear_series(layers);
  const double locked = rp_test::locked_shear_series(layers);
  const cplx lo = rp_test::exact_shear_modulus(layers, kTwoPi * 1e-4, rp_test::ShearFluid::held);
  const cplx hi = rp_test::exact_shear_modulus(layers, kTwoPi * 1e8, rp_test::ShearFluid::held);
  EXPECT_NEAR(lo.real() / slipping, 1.0, 1e-7);
  EXPECT_NEAR(hi.real() / locked, 1.0, 1e-3);
  EXPECT_GT(locked, slipping * 1.005);  // a relaxation of about 1 %
  // the test's C55 rises between the two, 1000/Q positive and peaked inside
  double previous = 0, top = 0;
  for (double f : {1e-3, 1e-1, 10.0, 1e3, 1e5}) {
    const rp::Stiffness s = solve(solver, p, f, rp::plate_bit(PlateTest::shear));
    SCOPED_TRACE(f);
    EXPECT_GE(s.c55.real(), slipping * (1.0 - 1e-9));
    EXPECT_LE(s.c55.real(), locked * (1.0 + 1e-9));
    EXPECT_GE(s.c55.real(), previous);
    EXPECT_GT(s.c55.imag(), 0.0);
    previous = s.c55.real();
    top = std::max(top, 1000.0 * s.c55.imag() / s.c55.real());
  }
  EXPECT_GT(top, 3.0);
  std::printf("shear limits: slipping %.8g, locked %.8g Pa; peak 1000/Q on the band %.3g\n",
              slipping, locked, top);
}

// At both ends of the band C tends to the averages of support/layer_limits.hpp:
// at high frequency the Backus average of the layers' locked moduli (on a
// grid that does not resolve the boundary layers the gap falls as 1/f;
// measured when written 2e-3, 2e-5, 2e-7 at 1e6, 1e8, 1e10 Hz in
// permafrost; in shaley sand 9e-6, 9e-8, then 8e-8: a floor not looked into),
// at low frequency the relaxed average of the partial stresses (the gap falls as f: 2e-4, 2e-6,
// 2e-8 at 1e-3, 1e-5, 1e-7 Hz in permafrost).
TEST(StiffnessLayers, BothEndsOfTheBandAreTheLockedAndTheRelaxedAverages) {
  PlateSolver solver;
  for (const char* deck : {kPermafrost, kShaley}) {
    SCOPED_TRACE(deck);
    const std::vector<double> rows = deck == kPermafrost
                                         ? std::vector<double>{0.30, 0.05, 0.30, 0.15}
                                         : std::vector<double>{0.30, 0.12, 0.20};
    const PlateSample p = sample(deck, 2, static_cast<int>(rows.size()) * 5, rows_of(rows, 5));
    auto gap = [&](double f, bool locked) {
      const rp::Stiffness c = solve(solver, p, f);
      const std::vector<rp_test::ColumnLayer> layers = layers_of(solver, p.ny, p.h);
      const rp_test::LayerStiffness b = locked ? rp_test::locked_layer_stiffness(layers)
                                               : rp_test::relaxed_layer_stiffness(layers);
      const double gaps[] = {rel(c.c11, b.c11), rel(c.c13, b.c13), rel(c.c13_horizontal, b.c13),
                             rel(c.c33, b.c33), rel(c.c55, b.c55)};
      return *std::max_element(std::begin(gaps), std::end(gaps));
    };
    const double hi[] = {gap(1e6, true), gap(1e8, true), gap(1e10, true)};
    const double lo[] = {gap(1e-3, false), gap(1e-5, false), gap(1e-7, false)};
    std::printf(
        "%s layers: gap to the locked average %.3g %.3g %.3g at 1e6, 1e8, 1e10 Hz; to the "
        "relaxed %.3g %.3g %.3g at 1e-3, 1e-5, 1e-7 Hz\n",
        deck, hi[0], hi[1], hi[2], lo[0], lo[1], lo[2]);
    EXPECT_LT(hi[2], 1e-6);
    EXPECT_LT(hi[1], hi[0] / 30.0);
    EXPECT_LT(lo[2], 1e-6);
    EXPECT_LT(lo[1], lo[0] / 30.0);
    EXPECT_LT(lo[2], lo[1] / 30.0);
  }
}

// The fluid dragged along the layers by the slip is stopped by the sealed
// walls: one cell wide it cannot move (fluid held), in a wide sample it
// moves except near the walls, and 1000/Q moves toward the fluid-free value.
TEST(StiffnessLayers, AWideColumnMovesTowardTheShearWithTheFluidFree) {
  PlateSolver solver;
  const double f = 10.0, omega = kTwoPi * f;
  std::vector<double> inv_q;
  cplx held, free;
  for (int nx : {1, 16, 128}) {
    const rp::Stiffness s = solve(solver, sample(kPermafrost, nx, 20, rows_of({0.30, 0.05}, 10)), f,
                                  rp::plate_bit(PlateTest::shear));
    inv_q.push_back(1000.0 * s.c55.imag() / s.c55.real());
    const std::vector<rp_test::ColumnLayer> layers = layers_of(solver, 20, 0.01);
    held = rp_test::exact_shear_modulus(layers, omega, rp_test::ShearFluid::held);
    free = rp_test::exact_shear_modulus(layers, omega, rp_test::ShearFluid::free);
  }
  const double q_held = 1000.0 * held.imag() / held.real();
  const double q_free = 1000.0 * free.imag() / free.real();
  std::printf(
      "shear at 10 Hz, widths 1, 16, 128 cells: 1000/Q %.4g %.4g %.4g; exact fluid "
      "held %.4g, free %.4g\n",
      inv_q[0], inv_q[1], inv_q[2], q_held, q_free);
  EXPECT_NEAR(inv_q[0] / q_held, 1.0, 0.02);
  EXPECT_LT(inv_q[1], inv_q[0]);
  EXPECT_LT(inv_q[2], inv_q[1]);
  EXPECT_LT(std::fabs(inv_q[2] - q_free), std::fabs(inv_q[1] - q_free));
}

// ------------------------------------------------------------ any sample

// The sample turned by 90 degrees clockwise: its top row becomes the right
// column, so the shear test of one is the turned shear test of the other.
std::function<double(int, int)> turned(std::function<double(int, int)> phiw, int nx) {
  return [phiw, nx](int j, int k) { return phiw(nx + 1 - k, j); };
}

TEST(StiffnessAnySample, ATurnExchangesTheTestsAndTheTwoC13Agree) {
  PlateSolver solver;
  double worst_turn = 0, worst_c13 = 0;
  for (const char* deck : {kPermafrost, kShaley}) {
    for (unsigned seed : {1u, 2u}) {
      const int n = 8;
      const auto phiw = patchy(n, seed, deck == kPermafrost ? 0.05 : 0.12, 0.30);
      for (double f : {1.0, 1e3}) {
        SCOPED_TRACE(std::string(deck) + " seed " + std::to_string(seed) + " at " +
                     std::to_string(f) + " Hz");
        const rp::Stiffness a = solve(solver, sample(deck, n, n, phiw), f);
        const rp::Stiffness b = solve(solver, sample(deck, n, n, turned(phiw, n)), f);
        const double turn[] = {rel(b.c11, a.c33),
                               rel(b.c33, a.c11),
                               rel(b.c13, a.c13_horizontal),
                               rel(b.c13_horizontal, a.c13),
                               rel(b.c55_turned, a.c55),
                               rel(b.c55, a.c55_turned)};
        for (double e : turn) {
          EXPECT_LE(e, 1e-10);
          worst_turn = std::max(worst_turn, e);
        }
        EXPECT_LE(rel(a.c13_horizontal, a.c13), 1e-10);
        worst_c13 = std::max(worst_c13, rel(a.c13_horizontal, a.c13));
        // the sample is heterogeneous: the two shear tests differ
        EXPECT_GT(rel(a.c55_turned, a.c55), 1e-6);
      }
    }
  }
  std::printf("turned samples: largest mismatch %.3g; |C13 h / C13 - 1| at most %.3g\n", worst_turn,
              worst_c13);
}

// Im C is positive semi-definite where one energy gives it: the two
// compression tests hold the same sides (any combination of them is a test
// of the same system), so Im [C11 C13; C13 C33] is; the shear tests hold
// others, Im C55 of each is not negative. (C15 and C35 come from the shear
// test and C51, C53 would from the compressions: they are not one energy.)
TEST(StiffnessAnySample, TheImaginaryPartOfCIsPositiveSemiDefinite) {
  PlateSolver solver;
  double smallest = INFINITY;
  for (const char* deck : {kPermafrost, kShaley}) {
    const int n = 8;
    const auto phiw = patchy(n, 7u, deck == kPermafrost ? 0.05 : 0.12, 0.30);
    for (double f : {1e-3, 1e-1, 10.0, 1e3, 1e5, 1e6}) {
      SCOPED_TRACE(std::string(deck) + " at " + std::to_string(f) + " Hz");
      const rp::Stiffness s = solve(solver, sample(deck, n, n, phiw), f);
      const double c11 = s.c11.imag(), c33 = s.c33.imag();
      const double c13 = ((s.c13 + s.c13_horizontal) / 2.0).imag();
      const double scale = std::abs(s.c11);
      const double m1 = c11, m2 = c11 * c33 - c13 * c13;
      EXPECT_GT(m1, 0.0);
      EXPECT_GE(m2, -1e-12 * scale * scale);
      EXPECT_GT(s.c55.imag(), 0.0);
      EXPECT_GT(s.c55_turned.imag(), 0.0);
      smallest = std::min(smallest, m1 / scale);
    }
  }
  std::printf("passivity: smallest Im C11 / |C11| %.3g\n", smallest);
}

// A smooth random field with a correlation length of a few cells
// (Gaussian spectrum) is statistically isotropic: C11 = C33 and C55 =
// (C11 - C13) / 2 up to the sample's representativeness. Measured when
// written (4 samples each, shaley sand, 1 kHz, correlation length 4 cells):
// |C11 - C33| / C33 1.4e-2, 1.1e-2, 6.9e-3 at 16, 32, 64 cells a side; the
// shear mismatch 5.4e-3, 4.5e-3, 4.3e-3 (it levels off near 0.4 %: the
// grid's share and that of the tests' different side conditions are not
// told apart at these sizes). A random
// checkerboard, one cell per patch, is not isotropic: its squares give the
// sample the symmetry of the grid (shear mismatch about 3 % at any size).
std::function<double(int, int)> smooth_field(int n, double ell, unsigned seed) {
  return rp_test::fourier_field(
      n, seed,
      [n, ell](int a, int b) {
        const double kk = kTwoPi * std::sqrt(static_cast<double>(a * a + b * b)) / n;
        return std::exp(-kk * kk * ell * ell / 8.0);
      },
      0.22, 0.05, 0.10, 0.34);
}

TEST(StiffnessAnySample, AStatisticallyIsotropicSampleIsNearlyIsotropicAndMoreSoAsItGrows) {
  PlateSolver solver;
  std::vector<double> axes, shear;
  for (int n : {16, 64}) {
    double a = 0, s = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      const rp::Stiffness c = solve(solver, sample(kShaley, n, n, smooth_field(n, 4.0, seed)), 1e3);
      const cplx c13 = (c.c13 + c.c13_horizontal) / 2.0, c55 = (c.c55 + c.c55_turned) / 2.0;
      a += rel(c.c11, c.c33) / 4.0;
      s += rel(c55, (c.c11 + c.c33 - 2.0 * c13) / 4.0) / 4.0;
    }
    axes.push_back(a);
    shear.push_back(s);
    std::printf("isotropic field, %d cells a side: |C11 - C33| / C33 %.3g, shear mismatch %.3g\n",
                n, a, s);
  }
  EXPECT_LT(axes[0], 0.03);
  EXPECT_LT(axes[1], 0.7 * axes[0]);
  EXPECT_LT(shear[1], 0.01);
}

}  // namespace

// ------------------------------------------------------------ the programs

namespace {

using json = nlohmann::json;

class StiffnessRun : public rp_test::ProgramTest {
 protected:
  // The 30 x 30 map case, its map beside the deck, run with args in folder
  // name; the summary read back.
  // With points > 1 the deck's band has that many points, 100 Hz to 10 kHz.
  rp_test::ProgramOutcome run_map(const std::string& name, const std::string& args,
                                  json* summary = nullptr, int points = 1) {
    const std::string c = rp_test::cases_dir() + "/c_permafrost_map_30/";
    const std::filesystem::path dir = root_ / name;
    std::filesystem::create_directories(dir / "points");
    for (const std::filesystem::path& d : {dir, dir / "points"})
      std::filesystem::copy_file(c + "porosity.frac", d / "porosity.frac",
                                 std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> lines = rp_test::lines_of(rp_test::read_file(c + "deck"));
    if (points > 1) {
      lines[1] = "10000.0";
      lines[2] = std::to_string(points);
    }
    std::ofstream((dir / "deck").string()) << rp_test::joined(lines);
    const rp_test::ProgramOutcome o =
        run(dir, "column_sweep", args + " --summary s.json", "< deck");
    if (summary && std::filesystem::exists(dir / "s.json"))
      *summary = json::parse(rp_test::read_file((dir / "s.json").string()));
    return o;
  }
};

cplx pair(const json& j) { return {j[0].get<double>(), j[1].get<double>()}; }

TEST_F(StiffnessRun, TheRunReportsCAndTheWavesAtEveryAngleAsked) {
  json all, alone;
  const rp_test::ProgramOutcome o = run_map("all", "--test stiffness --angle-step 7", &all);
  ASSERT_EQ(o.exit_code, 40) << o.err;
  const json& st = all["stiffness"];
  EXPECT_EQ(all["test"], "stiffness");
  EXPECT_TRUE(all["estimates"].empty());
  for (const char* k : {"C11", "C13", "C13_horizontal", "C33", "C55", "C55_turned", "C15", "C35"})
    EXPECT_TRUE(st.contains(k)) << k;
  // reciprocity and the angles: 0, 7, ..., 84 and 90
  EXPECT_LT(st["c13_mismatch"].get<double>(), 1e-10);
  const json& deg = st["angles"]["degrees"];
  ASSERT_EQ(deg.size(), 14u);
  EXPECT_EQ(deg[13].get<double>(), 90.0);
  // the pure modes at the axes: qP at 0 degrees from C33, qSV from C55
  const double rho = st["density"].get<double>();
  const cplx v33 = std::sqrt(pair(st["C33"]) / rho), v55 = std::sqrt(pair(st["C55"]) / rho);
  EXPECT_NEAR(st["angles"]["qp"][0]["velocity"].get<double>(), 1.0 / (1.0 / v33).real(),
              1e-9 * std::abs(v33));
  EXPECT_NEAR(st["angles"]["qsv"][0]["velocity"].get<double>(), 1.0 / (1.0 / v55).real(),
              1e-9 * std::abs(v55));
  // the report holds the numbers of the summary
  EXPECT_NE(o.out.find("stiffness C33 (Pa)"), std::string::npos);
  EXPECT_NE(o.out.find("stiffness test shear_turned"), std::string::npos);

  // one test alone gives its entries, the same numbers, and no waves
  const rp_test::ProgramOutcome h = run_map("alone", "--test horizontal", &alone);
  ASSERT_EQ(h.exit_code, 40) << h.err;
  const json& sa = alone["stiffness"];
  EXPECT_FALSE(sa.contains("C33"));
  EXPECT_FALSE(sa.contains("angles"));
  EXPECT_EQ(sa["C11"], st["C11"]);
  EXPECT_EQ(sa["C13_horizontal"], st["C13_horizontal"]);
}

TEST_F(StiffnessRun, GradedAndBandRunsAndTheOptionsTheyRefuse) {
  json graded, plain;
  ASSERT_EQ(run_map("plain", "--test vertical", &plain).exit_code, 40);
  const rp_test::ProgramOutcome g = run_map("graded", "--test vertical --grade", &graded);
  ASSERT_EQ(g.exit_code, 40) << g.err;
  EXPECT_TRUE(graded["resolution"]["graded"].get<bool>());
  // the graded grid's C33 differs from the uniform one's by the grid's error only
  EXPECT_LT(rel(pair(graded["stiffness"]["C33"]), pair(plain["stiffness"]["C33"])), 0.02);

  json band;
  const rp_test::ProgramOutcome b =
      run_map("band", "--test stiffness --band --dir points", &band, 3);
  EXPECT_EQ(b.exit_code, 40) << b.err;
  // each point's folder holds a stiffness run of its frequency; C33 rises
  ASSERT_EQ(band["points"].size(), 3u) << band.dump();
  double previous = 0;
  for (const json& p : band["points"]) {
    const json s = json::parse(rp_test::read_file(
        (root_ / "band" / "points" / p["folder"].get<std::string>() / "summary.json").string()));
    EXPECT_EQ(s["case"]["freq"], p["freq"]);
    const double c33 = s["stiffness"]["C33"][0].get<double>();
    EXPECT_GT(c33, previous);
    previous = c33;
  }

  struct Bad {
    const char* args;
    const char* says;
  };
  const Bad bad[] = {{"--test bonded --angle-step 10", "--angle-step sets the angles"},
                     {"--test stiffness --grade --verify", "--verify checks the estimates"},
                     {"--test stiffness --angle-step 0", "--angle-step takes the step"},
                     {"--test stiffness --angle-step 91", "--angle-step takes the step"}};
  int i = 0;
  for (const Bad& x : bad) {
    const rp_test::ProgramOutcome o = run_map("bad" + std::to_string(++i), x.args);
    EXPECT_EQ(o.exit_code, 1) << x.args;
    EXPECT_NE(o.err.find(x.says), std::string::npos) << x.args << ": " << o.err;
  }
}

}  // namespace
