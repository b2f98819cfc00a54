// The bonded-plate test checked against what holds whatever the code:
// - a uniform sample: both solids move together and the fluid does not flow,
//   a linear displacement the elements represent exactly, so the plate
//   modulus is the cell's locked modulus (l1 + 2 m1) + (l3 + 2 m3) + 2 (d3 + m13)
//   at every frequency, real; at low frequency that is rho vp1^2 of the fast
//   plane wave;
// - a column of horizontal layers: at high frequency the fluid has no time to
//   flow between layers and the plate modulus tends to the series mean of the
//   layers' locked moduli, as f^(-1/2) (the exact column's); in between,
//   relaxation: the velocity rises with frequency and 1000/Q vanishes at
//   both ends, as f below and as f^(-1/2) above (on a grid that does not
//   resolve the diffusion length there, as 1/f: the grid's). The medium
//   has two slow waves and the columns layers of several thicknesses, so
//   1000/Q shows more than one peak (measured: 3 in the permafrost column, 2
//   in the shaley one); the test asks for none in particular;
// - passivity: Im M > 0 on random patchy and fractal samples;
// - causality: Re M follows from Im M by the Kramers-Kronig relation;
// - the pressure diffusion length of the resolution report is that of a
//   diffusive wave.
//
// Measured when written (Release build), against the bounds the tests set:
// uniform |M/locked - 1| 1.1e-15 and |Im M|/M 6.3e-14 from 1e-3 to 1e6 Hz
// (bound 1e-12 each); M against rho vp1^2 at 1 Hz 2.6e-9 (bound 1e-6, the
// plane wave's own dispersion at 1 Hz included); the exact column's
// 1000/Q and series gap falling by sqrt(10) per decade at 1e7..1e8 Hz
// (bound 5e-2); Kramers-Kronig 1.3e-6 and 4.5e-6 of the
// dispersion (bound 1e-4); smallest Im M/Re M on the random maps 2.9e-8 (at
// 1e-3 Hz; bound > 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "core/complex_ops.hpp"
#include "core/stop.hpp"
#include "driver/graded.hpp"
#include "driver/resolution.hpp"
#include "fem/upscaling.hpp"
#include "rockphys/fractions.hpp"
#include "support/exact_column.hpp"
#include "support/forms.hpp"
#include "support/plate.hpp"
#include "support/random_fields.hpp"
#include "wave/wave_cell.hpp"

namespace {

using rp::cplx;
using rp_test::PlateSample;
using rp_test::PlateSolution;
using rp_test::PlateSolver;

constexpr double kTwoPi = 6.283185307179586;

// The locked modulus of cell (j, k): both solids moving together, no flow.
double locked_modulus(const rp::MaterialCoefficients& mc, int j, int k) {
  return (mc.lambda1(j, k) + 2.0 * mc.mu1(j, k)) + (mc.lambda3(j, k) + 2.0 * mc.mu3(j, k)) +
         2.0 * (mc.d3(j, k) + mc.mu13(j, k));
}

// Phase velocity of modulus m at density rho.
double velocity(cplx m, double rho) {
  rp::Estimate e;
  e.modulus = m;
  rp::derive_from(rho, e);
  return e.vp_fe;
}

std::vector<double> log_band(double lo, double hi, int per_decade) {
  std::vector<double> f;
  const int n = static_cast<int>(std::lround(std::log10(hi / lo) * per_decade));
  for (int i = 0; i <= n; ++i)
    f.push_back(lo * std::pow(10.0, static_cast<double>(i) / per_decade));
  return f;
}

PlateSample uniform(const char* deck_case, double phiw, int nx, int ny) {
  PlateSample p;
  p.deck_case = deck_case;
  p.nx = nx;
  p.ny = ny;
  p.phiw = [phiw](int, int) { return phiw; };
  return p;
}

// ------------------------------------------------------------ uniform sample

TEST(BondedUniform, PlateModulusIsTheLockedModulusAtEveryFrequency) {
  struct Case {
    const char* deck;
    double phiw;
    int nx, ny;
  };
  const Case cases[] = {{"a_permafrost_uniform_20", 0.28, 3, 4},
                        {"a_permafrost_uniform_20", 0.15, 1, 1},
                        {"b_shaley_uniform_20_t", 0.2, 4, 3},
                        {"b_shaley_uniform_20_t", 0.32, 5, 2}};
  PlateSolver solver;
  double worst_re = 0, worst_im = 0;
  for (const Case& c : cases) {
    for (double f : {1e-3, 1e-1, 10.0, 1e3, 1e5, 1e6}) {
      SCOPED_TRACE(std::string(c.deck) + " phiw " + std::to_string(c.phiw) + " at " +
                   std::to_string(f) + " Hz");
      const PlateSolution s = solver.solve(uniform(c.deck, c.phiw, c.nx, c.ny), f);
      ASSERT_EQ(s.flag, 0);
      const double want = locked_modulus(solver.system().mc, 1, 1);
      const double re = std::fabs(s.modulus.real() / want - 1.0);
      const double im = std::fabs(s.modulus.imag()) / want;
      EXPECT_LE(re, 1e-12);
      EXPECT_LE(im, 1e-12);
      worst_re = std::max(worst_re, re);
      worst_im = std::max(worst_im, im);
    }
  }
  std::printf("uniform: largest |M/locked - 1| = %.3g, |Im M|/M = %.3g\n", worst_re, worst_im);
}

// At low frequency the fast plane wave moves the three phases together: its
// modulus rho vp1^2, rho the bulk density, is the locked modulus.
TEST(BondedUniform, LowFrequencyModulusIsThatOfTheFastPlaneWave) {
  struct Case {
    const char* deck;
    double phiw;
  };
  PlateSolver solver;
  for (const Case& c :
       {Case{"a_permafrost_uniform_20", 0.28}, Case{"b_shaley_uniform_20_t", 0.2}}) {
    SCOPED_TRACE(c.deck);
    const double f = 1.0;
    const PlateSample p = uniform(c.deck, c.phiw, 2, 2);
    rp::PlaneWaveCell w;
    rp::plane_wave_cell(solver.coefficients(p, f), 1, 1, kTwoPi * f, w);
    const rp::InputDeck& d = solver.system().deck;
    rp::PhaseFractions fr;
    rp::phase_fractions(d.key_model, d.phi_a(1), d.s3(1), c.phiw, fr);
    const double rho = c.phiw * d.ro2(1) + fr.phi1 * d.ro1(1) + fr.phi3 * d.ro3(1);
    const PlateSolution s = solver.solve(p, f);
    ASSERT_EQ(s.flag, 0);
    const double plane = rho * w.p1.v * w.p1.v;
    std::printf("%s: plate M = %.10g Pa, rho vp1^2 = %.10g Pa at 1 Hz\n", c.deck, s.modulus.real(),
                plane);
    EXPECT_NEAR(s.modulus.real() / plane, 1.0, 1e-6);
    EXPECT_NEAR(velocity(s.modulus, rho) / w.p1.v, 1.0, 1e-6);
  }
}

// ------------------------------------------------------------ layered column

struct Column {
  const char* deck;
  std::vector<double> rows;  // water porosity of cell row k = 1..ny
};

PlateSample column(const Column& c) {
  PlateSample p;
  p.deck_case = c.deck;
  p.nx = 1;
  p.ny = static_cast<int>(c.rows.size());
  const std::vector<double> rows = c.rows;
  p.phiw = [rows](int, int k) { return rows[static_cast<std::size_t>(k - 1)]; };
  return p;
}

const Column kColumns[] = {
    {"a_permafrost_uniform_20", {0.30, 0.05, 0.30, 0.15, 0.30, 0.05, 0.22, 0.30}},
    {"b_shaley_uniform_20_t", {0.30, 0.12, 0.30, 0.20, 0.12, 0.30}},
};

TEST(BondedLayers, RelaxationBetweenTheRelaxedAndTheSeriesLimits) {
  PlateSolver solver;
  for (const Column& c : kColumns) {
    SCOPED_TRACE(c.deck);
    const PlateSample p = column(c);
    std::vector<double> v, inv_q, inv_q_exact, gap_exact;
    const std::vector<double> band = log_band(1e-4, 1e8, 2);
    for (double f : band) {
      const PlateSolution s = solver.solve(p, f);
      ASSERT_EQ(s.flag, 0) << f;
      std::vector<rp_test::ColumnLayer> layers;
      for (int k = 1; k <= p.ny; ++k)
        layers.push_back(rp_test::column_layer(solver.system().mc, 1, k, p.h));
      const cplx exact = rp_test::exact_column_modulus(layers, kTwoPi * f);
      v.push_back(velocity(s.modulus, 2000.0));
      inv_q.push_back(1000.0 * s.modulus.imag() / s.modulus.real());
      inv_q_exact.push_back(1000.0 * exact.imag() / exact.real());
      gap_exact.push_back(std::fabs(std::abs(exact) / rp_test::series_modulus(layers) - 1.0));
    }
    int peaks = 0;
    for (std::size_t i = 0; i < band.size(); ++i) {
      SCOPED_TRACE(band[i]);
      if (i > 0) {
        EXPECT_GE(v[i], v[i - 1] * (1.0 - 1e-12));  // the velocity rises
      }
      EXPECT_GT(inv_q[i], 0.0);
      if (i > 0 && i + 1 < band.size() && inv_q[i] > inv_q[i - 1] && inv_q[i] > inv_q[i + 1])
        ++peaks;
    }
    const double top = *std::max_element(inv_q.begin(), inv_q.end());
    // 1000/Q vanishes at both ends: as f below the relaxations, on this grid
    // as on the exact column; above them the continuum's falls as f^(-1/2)
    // and approaches the series mean as f^(-1/2). This grid of one cell a
    // layer does not resolve the diffusion length there: its 1000/Q falls
    // as 1/f, the grid's, not the rock's, and is far off (graded grids,
    // test_graded, follow the exact column).
    const std::size_t last = band.size() - 1;
    EXPECT_LT(inv_q.front(), 1e-4 * top);
    EXPECT_NEAR(inv_q[2] / inv_q[0], 10.0, 0.1);
    EXPECT_NEAR(inv_q_exact[2] / inv_q_exact[0], 10.0, 0.1);
    EXPECT_NEAR(inv_q_exact[last - 2] / inv_q_exact[last], std::sqrt(10.0), 0.05);
    EXPECT_NEAR(gap_exact[last - 2] / gap_exact[last], std::sqrt(10.0), 0.05);
    EXPECT_NEAR(inv_q[last - 2] / inv_q[last], 10.0, 0.1);
    EXPECT_LT(inv_q[last], 0.1 * inv_q_exact[last]);
    EXPECT_GT(v.back(), v.front() * (1.0 + 1e-3));
    std::printf(
        "%s column: velocity %.2f -> %.2f m/s (rho 2000), 1000/Q peak %.4g, %d local "
        "maxima; at 1e8 Hz 1000/Q %.3g on the grid, %.3g exact\n",
        c.deck, v.front(), v.back(), top, peaks, inv_q[last], inv_q_exact[last]);
  }
}

// ------------------------------------------------------- heterogeneous maps

// Patchy: blocks of random size (1 to 3 cells a side) of one of two water
// porosities.
PlateSample patchy(const char* deck, int n, double lo, double hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> field(static_cast<std::size_t>(n * n), -1.0);
  std::uniform_int_distribution<int> size(1, 3), coin(0, 1);
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j) {
      if (field[static_cast<std::size_t>((k - 1) * n + j - 1)] >= 0) continue;
      const int w = size(rng), t = size(rng);
      const double v = coin(rng) ? hi : lo;
      for (int kk = k; kk < std::min(n + 1, k + t); ++kk)
        for (int jj = j; jj < std::min(n + 1, j + w); ++jj)
          if (field[static_cast<std::size_t>((kk - 1) * n + jj - 1)] < 0)
            field[static_cast<std::size_t>((kk - 1) * n + jj - 1)] = v;
    }
  PlateSample p;
  p.deck_case = deck;
  p.nx = p.ny = n;
  p.phiw = [field, n](int j, int k) {
    return field[static_cast<std::size_t>((k - 1) * n + j - 1)];
  };
  return p;
}

// Fractal-like: random Fourier modes with amplitudes falling as |k|^-1.5,
// scaled to mean and spread and clipped.
PlateSample fractal(const char* deck, int n, double mean, double spread, double lo, double hi,
                    unsigned seed) {
  PlateSample p;
  p.deck_case = deck;
  p.nx = p.ny = n;
  p.phiw = rp_test::fourier_field(
      n, seed, [](int a, int b) { return std::pow(a * a + b * b, -0.75); }, mean, spread, lo, hi);
  return p;
}

struct NamedMap {
  std::string name;
  PlateSample sample;
};

std::vector<NamedMap> random_maps() {
  std::vector<NamedMap> maps;
  for (unsigned seed : {1u, 2u, 3u})
    maps.push_back({"patchy permafrost " + std::to_string(seed),
                    patchy("a_permafrost_uniform_20", 6, 0.05, 0.30, seed)});
  for (unsigned seed : {4u, 5u})
    maps.push_back({"patchy shaley sand " + std::to_string(seed),
                    patchy("b_shaley_uniform_20_t", 5, 0.10, 0.32, seed)});
  for (unsigned seed : {6u, 7u, 8u})
    maps.push_back({"fractal shaley sand " + std::to_string(seed),
                    fractal("b_shaley_uniform_20_t", 6, 0.22, 0.05, 0.08, 0.34, seed)});
  for (unsigned seed : {9u, 10u})
    maps.push_back({"fractal permafrost " + std::to_string(seed),
                    fractal("a_permafrost_uniform_20", 6, 0.2, 0.06, 0.05, 0.30, seed)});
  return maps;
}

TEST(BondedPassivity, ImaginaryPartPositiveOnRandomMaps) {
  PlateSolver solver;
  int completed = 0, stopped = 0;
  double smallest = INFINITY;
  for (const NamedMap& m : random_maps()) {
    SCOPED_TRACE(m.name);
    for (double f : {1e-3, 1e-1, 10.0, 1e3, 1e5, 1e6}) {
      SCOPED_TRACE(f);
      PlateSolution s;
      try {
        s = solver.solve(m.sample, f);
      } catch (const rp::Stop& stop) {  // a map whose cell (1, 1) the rock physics refuses
        ++stopped;
        break;
      }
      ASSERT_EQ(s.flag, 0);
      ++completed;
      EXPECT_GT(s.modulus.imag(), 0.0);
      EXPECT_GT(s.modulus.real(), 0.0);
      smallest = std::min(smallest, s.modulus.imag() / s.modulus.real());
    }
  }
  std::printf("passivity: %d solves completed (%d maps refused), smallest Im M/Re M %.3g\n",
              completed, stopped, smallest);
  EXPECT_GE(completed, 48);
}

// ------------------------------------------------------------------ causality

// The dispersion between two targets does not depend on M(inf), nor, to
// the accuracy shown, on the band ends (support/forms.hpp: the integral).
using rp_test::kk_integral;

TEST(BondedCausality, KramersKronigRelatesDispersionToAttenuation) {
  struct Case {
    std::string name;
    PlateSample sample;
  };
  const Case cases[] = {{"patchy permafrost", patchy("a_permafrost_uniform_20", 6, 0.05, 0.30, 1)},
                        {"shaley column", column(kColumns[1])}};
  PlateSolver solver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Grid: 10 points per decade, 1e-6 to 1e9 Hz; targets between them from
    // 1e-3 to 1e5 Hz.
    const std::vector<double> grid = log_band(1e-6, 1e9, 10);
    std::vector<double> x, g;
    for (double f : grid) {
      const PlateSolution s = solver.solve(c.sample, f);
      ASSERT_EQ(s.flag, 0);
      x.push_back(std::log(kTwoPi * f));
      g.push_back(s.modulus.imag());
    }
    std::vector<double> re, kk;
    for (double f : log_band(1e-3, 1e5, 10)) {
      const double ft = f * std::pow(10.0, 0.05);
      if (ft > 1e5) break;
      const PlateSolution s = solver.solve(c.sample, ft);
      ASSERT_EQ(s.flag, 0);
      re.push_back(s.modulus.real());
      kk.push_back(-(2.0 / M_PI) * kk_integral(x, g, kTwoPi * ft, s.modulus.imag()));
    }
    double span = 0, err = 0;
    for (std::size_t i = 0; i < re.size(); ++i) {
      const double computed = re[i] - re[0], predicted = kk[i] - kk[0];
      span = std::max(span, std::fabs(computed));
      err = std::max(err, std::fabs(computed - predicted));
    }
    std::printf(
        "%s: dispersion of Re M over 1e-3..1e5 Hz %.6g Pa, Kramers-Kronig error %.3g Pa "
        "(%.3g of it)\n",
        c.name.c_str(), span, err, err / span);
    EXPECT_GT(span, 1e6);
    EXPECT_LE(err, 1e-4 * span);
  }
}

// ----------------------------------------------------------------- resolution

// The reported length is that of a diffusive wave: at low frequency it falls
// as 1/sqrt(f), and it is far shorter than the fast wave's decay length.
TEST(BondedResolution, DiffusionLengthFallsAsTheInverseSquareRootOfFrequency) {
  PlateSolver solver;
  for (const char* deck : {"a_permafrost_uniform_20", "b_shaley_uniform_20_t"}) {
    SCOPED_TRACE(deck);
    const PlateSample p = uniform(deck, 0.2, 2, 2);
    std::vector<double> scaled;
    for (double f : {1e-3, 1e-2, 1e-1}) {
      const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
      const rp::Resolution r = rp::diffusion_resolution(2, 2, f, kTwoPi * f, 0.01, mc);
      EXPECT_EQ(r.frequency, f);
      EXPECT_EQ(r.cell_side, 0.01);
      EXPECT_EQ(r.j, 1);
      EXPECT_EQ(r.k, 1);
      rp::PlaneWaveCell w;
      rp::plane_wave_cell(mc, 1, 1, kTwoPi * f, w);
      EXPECT_LT(r.min_diffusion_length, 1e-3 / (kTwoPi * f * std::fabs(w.p1.s.imag())));
      scaled.push_back(r.min_diffusion_length * std::sqrt(f));
    }
    for (double s : scaled) EXPECT_NEAR(s / scaled[0], 1.0, 0.01);
  }
}

// The smallest length over a heterogeneous sample is found in the cell of
// the material with the shortest length; the estimated error of 1000/Q is
// (h/delta)^2/6, none on a uniform sample, and the warning says it.
TEST(BondedResolution, SmallestOverTheCellsAndTheWarning) {
  PlateSolver solver;
  PlateSample p;
  p.deck_case = "b_shaley_uniform_20_t";
  p.nx = 3;
  p.ny = 2;
  p.phiw = [](int j, int k) { return j == 2 && k == 2 ? 0.12 : 0.30; };
  const double f = 100.0;
  const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
  rp::CellArray delta(3, 2), delta_long(3, 2);
  rp::cell_diffusion_lengths(3, 2, kTwoPi * f, mc, delta, delta_long);
  const rp::Resolution r = rp::case_resolution(3, 2, f, kTwoPi * f, 0.01, mc, delta);
  const rp::Resolution one_high = rp::case_resolution(1, 1, f, kTwoPi * f, 0.01, mc, delta);
  EXPECT_LT(r.min_diffusion_length, one_high.min_diffusion_length);
  EXPECT_EQ(r.j, 2);
  EXPECT_EQ(r.k, 2);
  EXPECT_FALSE(r.uniform);
  EXPECT_TRUE(one_high.uniform);
  EXPECT_EQ(one_high.estimated_error, 0.0);
  EXPECT_TRUE(rp::resolved(one_high));
  const double q = 0.01 / r.min_diffusion_length;
  EXPECT_DOUBLE_EQ(r.estimated_error, std::fmin(q * q / 6.0, 1.0));
  rp::Resolution coarse = r, fine = r;
  coarse.estimated_error = 0.011;
  fine.estimated_error = 0.0099;
  EXPECT_FALSE(rp::resolved(coarse));
  EXPECT_TRUE(rp::resolved(fine));
  rp::Resolution shown;
  shown.frequency = 100.0;
  shown.min_diffusion_length = 0.0012345;
  shown.cell_side = 0.01;
  shown.estimated_error = 1.0;
  EXPECT_EQ(rp::resolution_warning(shown),
            "the pressure diffusion length at 100 Hz is 1.23 mm, 0.123 cells of 10 mm: 1000/Q may "
            "be off by 100 % or more (tolerance 1 %): run with --grade, or refine the grid for "
            "this frequency");
  shown.estimated_error = 0.034;
  shown.graded = true;
  shown.grid_nx = 120;
  shown.grid_ny = 80;
  EXPECT_EQ(rp::resolution_warning(shown),
            "the estimated error of 1000/Q at 100 Hz on the graded grid of 120 x 80 cells is "
            "3.4 %, above the tolerance of 1 %: grade finer (a smaller --tolerance)");
}

}  // namespace
