// The bonded-plate test of layered columns against their exact solution
// (support/exact_column.hpp), and the quasi-static diffusion lengths of the
// cells (rockphys/diffusion_length.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run_driver.hpp"
#include "rockphys/diffusion_length.hpp"
#include "support/exact_column.hpp"
#include "support/folders.hpp"
#include "support/plate.hpp"
#include "wave/wave_cell.hpp"

namespace {

using rp::cplx;
using rp_test::PlateSample;
using rp_test::PlateSolver;

constexpr double kTwoPi = 6.283185307179586;

// The decks of the two rock models and water porosities across their range.
struct Rock {
  const char* name;
  const char* deck_case;
  std::vector<double> porosities;
};
const Rock kRocks[] = {{"permafrost", "a_permafrost_uniform_20", {0.05, 0.15, 0.30}},
                       {"shaley sand", "b_shaley_uniform_20_t", {0.12, 0.20, 0.32}}};

// The coefficients of the rock at water porosity phiw and frequency f: cell
// (1, 2) of a 1 x 2 sample on the rock's deck, computed by the run's own
// rock-physics routines (cell (1, 1), which the run checks, has a porosity
// the checks accept: permafrost refuses 0.05 there, lambda1 < 0).
const rp::MaterialCoefficients& rock_cell(PlateSolver& solver, const char* deck_case, double phiw,
                                          double f) {
  PlateSample p;
  p.deck_case = deck_case;
  p.nx = 1;
  p.ny = 2;
  p.phiw = [phiw](int, int k) { return k == 1 ? 0.30 : phiw; };
  return solver.coefficients(p, f);
}

// ------------------------------------------------------ diffusion lengths

// The two nonzero eigenvalues of the pencil equal those of the exact
// column's modes (found in extended precision from the determinant's
// polynomial, another route), and at low frequency, where inertia does not
// matter, the lengths are the decay lengths of the two slow plane waves of
// the cell's medium (the wave module solves the dispersion problem with
// inertia; their difference, the inertia's, falls as f: 4.4e-7 at 1e-3 Hz,
// 4.4e-8 at 1e-4 Hz when written).
TEST(QuasiStaticDiffusionLength, EigenvaluesOfThePencilAndTheSlowPlaneWavesAtLowFrequency) {
  PlateSolver solver;
  double worst_mu = 0, worst_wave = 0;
  for (const Rock& rock : kRocks) {
    for (double phiw : rock.porosities) {
      SCOPED_TRACE(std::string(rock.name) + " phiw " + std::to_string(phiw));
      const double f = 1e-3, omega = kTwoPi * f;
      const rp::MaterialCoefficients& mc = rock_cell(solver, rock.deck_case, phiw, f);
      const rp::DiffusionLengths d = rp::quasi_static_diffusion_lengths(mc, 1, 2, omega);
      const rp_test::LayerModes modes = rp_test::layer_modes(rp_test::column_layer(mc, 1, 2, 1.0));
      ASSERT_GT(d.mu[1], 0.0);
      EXPECT_GT(d.mu[0], d.mu[1]);
      for (int q = 0; q < 2; ++q) {
        const double rel = std::fabs(static_cast<double>(d.mu[q] / modes.mu[q] - 1.0L));
        EXPECT_LE(rel, 1e-12) << "mu " << q;
        worst_mu = std::max(worst_mu, rel);
      }
      rp::PlaneWaveCell w;
      rp::plane_wave_cell(mc, 1, 2, omega, w);
      std::vector<std::pair<double, double>> waves;  // velocity, decay length
      for (const rp::PlaneWave* p : {&w.p1, &w.p2, &w.p3})
        waves.push_back({p->v, 1.0 / (omega * std::fabs(p->s.imag()))});
      std::sort(waves.begin(), waves.end());  // the two slow waves first
      const double slow[2] = {std::min(waves[0].second, waves[1].second),
                              std::max(waves[0].second, waves[1].second)};
      for (int q = 0; q < 2; ++q) {
        const double rel = std::fabs(d.length[q] / slow[q] - 1.0);
        EXPECT_LE(rel, 1e-6) << "length " << q;
        worst_wave = std::max(worst_wave, rel);
      }
    }
  }
  std::printf(
      "diffusion lengths: eigenvalues against the exact column's %.3g, lengths against the slow "
      "plane waves at 1e-3 Hz %.3g\n",
      worst_mu, worst_wave);
}

// ------------------------------------------------------------ the columns

// A column of horizontal layers of one rock, bottom to top. The bottom
// layer's porosity is one the run's checks of cell (1, 1) accept.
struct ColumnSpec {
  const char* name;
  const char* deck_case;
  std::vector<double> phiw;       // water porosity per layer
  std::vector<double> thickness;  // m
  double height() const {
    double h = 0;
    for (double t : thickness) h += t;
    return h;
  }
};

// The two-layer columns of the measurements (0.2 m, 0.1 m each) and two
// columns of several layers of unequal thickness, on multiples of 0.02 m.
const ColumnSpec kTwoLayer[] = {
    {"permafrost 0.30/0.05", "a_permafrost_uniform_20", {0.30, 0.05}, {0.1, 0.1}},
    {"shaley sand 0.30/0.12", "b_shaley_uniform_20_t", {0.30, 0.12}, {0.1, 0.1}}};
const ColumnSpec kSeveral[] = {{"permafrost, 4 layers",
                                "a_permafrost_uniform_20",
                                {0.30, 0.05, 0.15, 0.22},
                                {0.06, 0.04, 0.06, 0.04}},
                               {"shaley sand, 5 layers",
                                "b_shaley_uniform_20_t",
                                {0.30, 0.12, 0.20, 0.32, 0.12},
                                {0.04, 0.06, 0.02, 0.04, 0.04}}};

// The column's layers with the coefficients at frequency f: cell (1, l) of a
// 1 x L sample with one cell per layer, from the run's rock physics.
std::vector<rp_test::ColumnLayer> column_layers(PlateSolver& solver, const ColumnSpec& c,
                                                double f) {
  PlateSample p;
  p.deck_case = c.deck_case;
  p.nx = 1;
  p.ny = static_cast<int>(c.phiw.size());
  const std::vector<double> phiw = c.phiw;
  p.phiw = [phiw](int, int k) { return phiw[static_cast<std::size_t>(k - 1)]; };
  const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
  std::vector<rp_test::ColumnLayer> layers;
  for (int k = 1; k <= p.ny; ++k)
    layers.push_back(rp_test::column_layer(mc, 1, k, c.thickness[static_cast<std::size_t>(k - 1)]));
  return layers;
}

// The water porosity of each of n uniform cells over the column's height
// (every layer boundary on a grid line).
std::vector<double> cell_porosities(const ColumnSpec& c, int n) {
  const double h = c.height() / n;
  std::vector<double> cells;
  double top = 0;
  for (std::size_t l = 0; l < c.phiw.size(); ++l) {
    top += c.thickness[l];
    const double cells_below = top / h;
    EXPECT_NEAR(cells_below, std::round(cells_below), 1e-9) << c.name << ": layer " << l;
    while (static_cast<double>(cells.size()) < std::round(cells_below)) cells.push_back(c.phiw[l]);
  }
  return cells;
}

PlateSample column_grid(const ColumnSpec& c, int n) {
  PlateSample p;
  p.deck_case = c.deck_case;
  p.nx = 1;
  p.ny = n;
  p.h = c.height() / n;
  const std::vector<double> cells = cell_porosities(c, n);
  p.phiw = [cells](int, int k) { return cells[static_cast<std::size_t>(k - 1)]; };
  return p;
}

// The smallest quasi-static diffusion length over the layers.
double smallest_length(const std::vector<rp_test::ColumnLayer>& layers, double omega) {
  double d = INFINITY;
  for (const rp_test::ColumnLayer& l : layers)
    d = std::min(
        d, rp::quasi_static_diffusion_lengths(l.lambda1, l.lambda3, l.mu1, l.mu3, l.mu13, l.b1,
                                              l.b2, l.m, l.d3, l.f11, l.f12, l.f22, omega)
               .min);
  return d;
}

double inv_q(cplx m) { return 1000.0 * m.imag() / m.real(); }

// ------------------------------------------------------ the exact column

// The plate modulus from the 50-digit solution of tests/support (its own
// route: the modes from mpmath's eigensolver, exponentials from each end,
// mpmath's LU), in the order of the items ({omega, layers}).
std::vector<cplx> fifty_digit_moduli(const nlohmann::json& items, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("rp_exact_column_ref_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream in(dir / "in.json");
    in << items.dump();
  }
  const std::string python = RP_PYTHON;
  const std::string script =
      std::string(RP_SOURCE_DIR) + "/tests/support/exact_column_reference.py";
  const std::string cmd = "'" + (python.empty() ? std::string("python3") : python) + "' '" +
                          script + "' < '" + (dir / "in.json").string() + "' > '" +
                          (dir / "out.json").string() + "' 2> '" + (dir / "err.txt").string() + "'";
  std::vector<cplx> out;
  if (std::system(cmd.c_str()) == 0) {
    for (const auto& m : nlohmann::json::parse(rp_test::read_file((dir / "out.json").string())))
      out.emplace_back(std::stod(m[0].get<std::string>()), std::stod(m[1].get<std::string>()));
  } else {
    error = rp_test::read_file((dir / "err.txt").string());
  }
  fs::remove_all(dir);
  return out;
}

nlohmann::json layers_json(const std::vector<rp_test::ColumnLayer>& layers) {
  nlohmann::json j = nlohmann::json::array();
  for (const rp_test::ColumnLayer& l : layers)
    j.push_back({{"thickness", l.thickness},
                 {"lambda1", l.lambda1},
                 {"lambda3", l.lambda3},
                 {"mu1", l.mu1},
                 {"mu3", l.mu3},
                 {"mu13", l.mu13},
                 {"b1", l.b1},
                 {"b2", l.b2},
                 {"m", l.m},
                 {"d3", l.d3},
                 {"f11", l.f11},
                 {"f12", l.f12},
                 {"f22", l.f22}});
  return j;
}

TEST(ExactColumn, AgreesWithTheFiftyDigitSolution) {
  PlateSolver solver;
  std::vector<std::vector<rp_test::ColumnLayer>> columns;
  std::vector<double> omegas;
  std::vector<std::string> names;
  nlohmann::json items = nlohmann::json::array();
  for (const auto* set : {&kTwoLayer, &kSeveral})
    for (const ColumnSpec& c : *set)
      for (double f : {1e-4, 1e-2, 1.0, 1e2, 1e4, 1e6, 1e8}) {
        columns.push_back(column_layers(solver, c, f));
        omegas.push_back(kTwoPi * f);
        names.push_back(std::string(c.name) + " at " + std::to_string(f) + " Hz");
        items.push_back({{"omega", omegas.back()}, {"layers", layers_json(columns.back())}});
      }
  std::string error;
  const std::vector<cplx> ref = fifty_digit_moduli(items, error);
  ASSERT_EQ(ref.size(), columns.size())
      << "the 50-digit solution needs python3 with mpmath (Debian python3-mpmath):\n"
      << error;
  double worst_m = 0, worst_im = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const cplx m = rp_test::exact_column_modulus(columns[i], omegas[i]);
    const double err_m = std::abs(m - ref[i]) / std::abs(ref[i]);
    const double err_im = std::fabs(m.imag() - ref[i].imag()) / std::fabs(ref[i].imag());
    EXPECT_LE(err_m, 1e-15);
    EXPECT_LE(err_im, 1e-11);
    worst_m = std::max(worst_m, err_m);
    worst_im = std::max(worst_im, err_im);
  }
  std::printf("exact column against 50 digits: |dM|/|M| %.3g, |d Im M|/Im M %.3g (%zu points)\n",
              worst_m, worst_im, ref.size());
}

// One layer: the locked motion alone satisfies every condition (no flow, no
// friction), M = n0^T C n0 at every frequency; the two limits coincide.
TEST(ExactColumn, OneLayerIsTheLockedModulusAtEveryFrequency) {
  PlateSolver solver;
  double worst = 0;
  for (const Rock& rock : kRocks)
    for (double phiw : rock.porosities)
      for (double thickness : {0.01, 0.2, 3.0}) {
        const std::vector<rp_test::ColumnLayer> one = {
            rp_test::column_layer(rock_cell(solver, rock.deck_case, phiw, 1.0), 1, 2, thickness)};
        const double locked = rp_test::locked_modulus(one[0]);
        EXPECT_NEAR(rp_test::series_modulus(one) / locked, 1.0, 1e-15);
        EXPECT_NEAR(rp_test::relaxed_modulus(one) / locked, 1.0, 1e-15);
        for (double f = 1e-6; f <= 1.01e9; f *= 10.0) {
          SCOPED_TRACE(std::string(rock.name) + " phiw " + std::to_string(phiw) + " at " +
                       std::to_string(f) + " Hz");
          const cplx m = rp_test::exact_column_modulus(one, kTwoPi * f);
          const double err = std::abs(m / locked - 1.0);
          EXPECT_LE(err, 1e-15);
          worst = std::max(worst, err);
        }
      }
  std::printf("one layer: largest |M/locked - 1| %.3g, 1e-6 to 1e9 Hz\n", worst);
}

// With the coefficients held (those at 1 kHz), omega -> infinity: the fluid
// has no time to flow between the layers, M tends to the series mean of the
// locked moduli, and the boundary layers at the interfaces, of thickness
// 1/kappa, leave a gap 1 - M/series ~ (1 - i) / sqrt(omega): it falls by 10
// over two decades, and Im M = series - Re M to leading order.
TEST(ExactColumn, HighFrequencyLimitIsTheSeriesMeanApproachedAsTheInverseSquareRoot) {
  PlateSolver solver;
  for (const auto* set : {&kTwoLayer, &kSeveral})
    for (const ColumnSpec& c : *set) {
      SCOPED_TRACE(c.name);
      const std::vector<rp_test::ColumnLayer> layers = column_layers(solver, c, 1e3);
      const double series = rp_test::series_modulus(layers);
      std::vector<cplx> gap;
      for (double f : {1e8, 1e10, 1e12})
        gap.push_back(1.0 - rp_test::exact_column_modulus(layers, kTwoPi * f) / series);
      EXPECT_LT(std::abs(gap[2]), 1e-4);
      EXPECT_NEAR(std::abs(gap[1]) / std::abs(gap[2]), 10.0, 0.1);
      EXPECT_NEAR(std::abs(gap[0]) / std::abs(gap[1]), 10.0, 0.3);
      EXPECT_NEAR(-gap[2].imag() / gap[2].real(), 1.0, 1e-3);
      std::printf("%s: 1 - M/series at 1e8, 1e10, 1e12 Hz: %.4g, %.4g, %.4g; Im/Re %.6f\n", c.name,
                  std::abs(gap[0]), std::abs(gap[1]), std::abs(gap[2]),
                  -gap[2].imag() / gap[2].real());
    }
}

// With the coefficients held (those at 1 Hz), omega -> 0: the partial
// stresses relax to uniform values and M tends to n0^T <C^-1>^-1 n0, above
// it by a term i a omega (1000/Q proportional to f).
TEST(ExactColumn, LowFrequencyLimitIsTheRelaxedModulus) {
  PlateSolver solver;
  for (const auto* set : {&kTwoLayer, &kSeveral})
    for (const ColumnSpec& c : *set) {
      SCOPED_TRACE(c.name);
      const std::vector<rp_test::ColumnLayer> layers = column_layers(solver, c, 1.0);
      const double relaxed = rp_test::relaxed_modulus(layers);
      EXPECT_LT(relaxed, rp_test::series_modulus(layers));
      std::vector<cplx> gap;
      for (double f : {1e-5, 1e-6, 1e-7})
        gap.push_back(rp_test::exact_column_modulus(layers, kTwoPi * f) / relaxed - 1.0);
      EXPECT_LT(std::abs(gap[2]), 1e-7);
      EXPECT_NEAR(gap[0].imag() / gap[1].imag(), 10.0, 1e-3);
      EXPECT_NEAR(gap[1].imag() / gap[2].imag(), 10.0, 1e-3);
      EXPECT_GT(gap[2].imag(), 0.0);
      EXPECT_LT(std::fabs(gap[2].real()), 1e-3 * gap[2].imag());
      std::printf("%s: M/relaxed - 1 at 1e-5, 1e-6, 1e-7 Hz: %.4g, %.4g, %.4g\n", c.name,
                  std::abs(gap[0]), std::abs(gap[1]), std::abs(gap[2]));
    }
}

// ------------------------------------------- the programs' bonded modulus

// The deck of the column's rock for the bonded test of the column on a
// 1 x n grid at frequency f: the porosity map (model 1) holds the layers.
std::string column_deck(const ColumnSpec& c, int n, double f) {
  const std::string base = rp_test::with_grid(
      rp_test::read_file(rp_test::cases_dir() + "/" + c.deck_case + "/deck"), 1, n);
  std::istringstream in(rp_test::fmt_line1(base, f));
  std::string line, out;
  char height[40];
  std::snprintf(height, sizeof height, "%.17g", c.height());
  for (int no = 1; std::getline(in, line); ++no)
    out += (no == 4 ? std::string(height) : no == 8 ? std::string("    1") : line) + "\n";
  return out;
}

// The plate modulus of column_sweep's run (run_program, the bonded test as
// with --test bonded) of the column on n cells at f, from its summary.
cplx program_modulus(const ColumnSpec& c, int n, double f, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  {
    std::ofstream map(dir / "porosity.frac");
    for (double phiw : cell_porosities(c, n)) {
      char rec[32];
      std::snprintf(rec, sizeof rec, "%12.4E\n", phiw);
      map << rec;
    }
  }
  std::istringstream deck(column_deck(c, n, f));
  rp::RunRequest req;
  req.deck = &deck;
  req.dir = req.map_dir = dir.string();
  req.test = rp::TestKind::bonded;
  req.summary_path = (dir / "summary.json").string();
  rp::Out con;
  con.capture();
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* err = open_memstream(&buf, &len);
  const int status = rp::run_program(rp::kColumnSweep, req, con, err);
  std::fclose(err);
  const std::string messages(buf, len);
  std::free(buf);
  EXPECT_EQ(status, 40) << messages;
  const nlohmann::json s =
      nlohmann::json::parse(rp_test::read_file((dir / "summary.json").string()));
  return rp_test::cnum(s["estimates"]["plate"]["modulus"]);
}

class ProgramColumns : public rp_test::ScratchTest {};

// Where the grid resolves the diffusion length (here 3 or more cells of
// 10), the programs' modulus converges to the exact one as h^2: the observed
// order log2(e(h) / e(h/2)) of the error of M and of 1000/Q between 10, 20,
// 40 and 80 cells is 2.
TEST_F(ProgramColumns, BondedModulusConvergesAsHSquaredWhereTheGridResolvesTheDiffusionLength) {
  PlateSolver solver;
  const double f = 0.3;
  for (const ColumnSpec& c : kTwoLayer) {
    SCOPED_TRACE(c.name);
    const std::vector<rp_test::ColumnLayer> layers = column_layers(solver, c, f);
    const cplx exact = rp_test::exact_column_modulus(layers, kTwoPi * f);
    const double delta = smallest_length(layers, kTwoPi * f);
    ASSERT_GE(delta, 3.0 * c.height() / 10);
    std::vector<double> err_m, err_q;
    for (int n : {10, 20, 40, 80}) {
      const cplx m = program_modulus(c, n, f, root_ / std::to_string(n));
      err_m.push_back(std::abs(m - exact) / std::abs(exact));
      err_q.push_back(std::fabs(inv_q(m) / inv_q(exact) - 1.0));
    }
    std::printf("%s at %g Hz, delta/h %.3g on 10 cells: |dM|/|M|", c.name, f,
                delta / (c.height() / 10));
    for (double e : err_m) std::printf(" %.3g", e);
    std::printf("; 1000/Q relative");
    for (double e : err_q) std::printf(" %.3g", e);
    std::printf("; orders");
    for (std::size_t i = 0; i + 1 < err_m.size(); ++i) {
      const double order_m = std::log2(err_m[i] / err_m[i + 1]);
      const double order_q = std::log2(err_q[i] / err_q[i + 1]);
      std::printf(" %.3f/%.3f", order_m, order_q);
      EXPECT_NEAR(order_m, 2.0, 0.05) << "cells " << (10 << i);
      EXPECT_NEAR(order_q, 2.0, 0.05) << "cells " << (10 << i);
    }
    std::printf("\n");
  }
}

// ------------------------------------------------- uniform grids, measured

// The columns of the error measurements: the two-layer columns, those of
// several layers and a ten-layer permafrost column of 0.02 m layers.
std::vector<ColumnSpec> measured_columns() {
  std::vector<ColumnSpec> all(std::begin(kTwoLayer), std::end(kTwoLayer));
  all.insert(all.end(), std::begin(kSeveral), std::end(kSeveral));
  all.push_back({"permafrost, 10 layers",
                 "a_permafrost_uniform_20",
                 {0.30, 0.05, 0.30, 0.15, 0.30, 0.05, 0.22, 0.30, 0.10, 0.30},
                 std::vector<double>(10, 0.02)});
  return all;
}

// Above the relaxation peak a grid that does not resolve the diffusion
// length misses the attenuation: the exact 1000/Q falls as f^-1/2 (the
// boundary layers thin as 1/sqrt(f)), the 10-cell grid's as 1/f, and at
// 1 MHz the 10-cell grid gives a fraction of the exact value. Refinement
// that still does not resolve the length (up to 160 cells, delta/h < 0.04)
// stays far off, and not monotonically (permafrost: -84 %, -36 %, +6 %,
// +10 % on 10, 40, 80, 160 cells when written).
TEST(UniformGrids, UnresolvedGridAboveThePeakMissesTheAttenuation) {
  PlateSolver solver;
  for (const ColumnSpec& c : kTwoLayer) {
    SCOPED_TRACE(c.name);
    double exact_q[2], coarse_q[2];
    int i = 0;
    for (double f : {1e5, 1e6}) {
      const std::vector<rp_test::ColumnLayer> layers = column_layers(solver, c, f);
      exact_q[i] = inv_q(rp_test::exact_column_modulus(layers, kTwoPi * f));
      const rp_test::PlateSolution s = solver.solve(column_grid(c, 10), f);
      ASSERT_EQ(s.flag, 0);
      coarse_q[i] = inv_q(s.modulus);
      ++i;
    }
    const std::vector<rp_test::ColumnLayer> layers = column_layers(solver, c, 1e6);
    const double delta = smallest_length(layers, kTwoPi * 1e6);
    std::printf("%s at 1 MHz: delta %.3g mm; exact 1000/Q %.4f; relative error of 1000/Q", c.name,
                delta * 1e3, exact_q[1]);
    std::vector<double> err;
    for (int n : {10, 40, 80, 160}) {
      ASSERT_LT(delta, 0.04 * c.height() / n);
      const rp_test::PlateSolution s = solver.solve(column_grid(c, n), 1e6);
      ASSERT_EQ(s.flag, 0);
      err.push_back(inv_q(s.modulus) / exact_q[1] - 1.0);
      std::printf(" %d cells %+.1f %%", n, 100.0 * err.back());
    }
    std::printf("; from 1e5 to 1e6 Hz 1000/Q falls by %.3f (exact), %.3f (10 cells)\n",
                exact_q[0] / exact_q[1], coarse_q[0] / coarse_q[1]);
    EXPECT_NEAR(exact_q[0] / exact_q[1], std::sqrt(10.0), 0.1 * std::sqrt(10.0));
    EXPECT_NEAR(coarse_q[0] / coarse_q[1], 10.0, 1.0);
    EXPECT_LT(err[0], -0.8);
    for (double e : err) EXPECT_GT(std::fabs(e), 0.05);
  }
}

// The a-priori error law of resolved grids, with delta the smallest quasi-
// static diffusion length of the column's cells: over the measured columns,
// 1e-3 to 1e6 Hz (two points a decade) and 10 to 160 cells, every point
// with delta >= 2h has |relative error of 1000/Q| <= K (h/delta)^2 and
// |relative error of Re M| <= K_re (h/delta)^2. The largest coefficient
// seen is close to K (the law is not loose).
TEST(UniformGrids, ErrorOfResolvedGridsFallsAsTheSquareOfTheCellOverTheDiffusionLength) {
  constexpr double kInvQ = 1.0 / 6.0, kReM = 2e-3;
  PlateSolver solver;
  double worst_q = 0, worst_re = 0;
  int resolved = 0;
  for (const ColumnSpec& c : measured_columns()) {
    SCOPED_TRACE(c.name);
    double column_q = 0, column_re = 0;
    for (int e = -6; e <= 12; ++e) {
      const double f = std::pow(10.0, 0.5 * e), omega = kTwoPi * f;
      const std::vector<rp_test::ColumnLayer> layers = column_layers(solver, c, f);
      const cplx exact = rp_test::exact_column_modulus(layers, omega);
      const double delta = smallest_length(layers, omega);
      for (int n : {10, 20, 40, 80, 160}) {
        const double h = c.height() / n;
        if (delta < 2.0 * h) continue;
        ++resolved;
        const rp_test::PlateSolution s = solver.solve(column_grid(c, n), f);
        ASSERT_EQ(s.flag, 0);
        const double scale = (delta / h) * (delta / h);
        const double cq = std::fabs(inv_q(s.modulus) / inv_q(exact) - 1.0) * scale;
        const double cre = std::fabs(s.modulus.real() / exact.real() - 1.0) * scale;
        EXPECT_LE(cq, kInvQ) << f << " Hz, " << n << " cells";
        EXPECT_LE(cre, kReM) << f << " Hz, " << n << " cells";
        column_q = std::max(column_q, cq);
        column_re = std::max(column_re, cre);
      }
    }
    std::printf("%s: |error of 1000/Q| <= %.4f (h/delta)^2, |error of Re M| <= %.3g (h/delta)^2\n",
                c.name, column_q, column_re);
    worst_q = std::max(worst_q, column_q);
    worst_re = std::max(worst_re, column_re);
  }
  std::printf("%d resolved points: coefficients %.4f (1000/Q), %.3g (Re M)\n", resolved, worst_q,
              worst_re);
  EXPECT_GE(resolved, 200);
  EXPECT_GE(worst_q, 0.7 * kInvQ);
}

}  // namespace
