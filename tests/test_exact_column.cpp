// The bonded-plate test of layered columns against their exact solution
// (support/exact_column.hpp), and the quasi-static diffusion lengths of the
// cells (rockphys/diffusion_length.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "rockphys/diffusion_length.hpp"
#include "support/exact_column.hpp"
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
      EXPECT_EQ(d.min, d.length[0]);
      for (int q = 0; q < 2; ++q) {
        const double rel = std::fabs(static_cast<double>(d.mu[q] / modes.mu[q] - 1.0L));
        EXPECT_LE(rel, 1e-12) << "mu " << q;
        worst_mu = std::max(worst_mu, rel);
        EXPECT_DOUBLE_EQ(d.length[q], std::sqrt(2.0 / (omega * d.mu[q])));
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

}  // namespace
