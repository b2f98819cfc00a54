/*
 * Measures the cell side against the shortest pressure diffusion length of the sample and words
 * the warning when the grid is too coarse. case_resolution takes its error estimate from the
 * quasi-static lengths it is handed; the plane-wave length from diffusion_resolution is only
 * recorded beside it. resolution_warning reads the finished record, including the graded-grid
 * fields that a caller sets later.
 */
#include "driver/resolution.hpp"

#include <cmath>
#include <cstdio>

#include "fem/grading.hpp"
#include "wave/wave_cell.hpp"

namespace rp {

Resolution diffusion_resolution(int nx, int ny, double freq, double omega, double h,
                                const MaterialCoefficients& mc) {
  Resolution r;
  r.frequency = freq;
  r.cell_side = h;
  bool first = true;
  PlaneWaveReuse last;
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const PlaneWaveCell& w = plane_wave_cell(mc, j, k, omega, last);
      const PlaneWave* p[3] = {&w.p1, &w.p2, &w.p3};
      // The fast wave: the largest velocity (the order of the waves does not
      // promise it, the third root is never compared).
      int fast = 0;
      // Velocities 3000, 1200 and 3100 give fast = 2, leaving waves 0 and 1 as the slow ones.
      for (int q = 1; q < 3; ++q)
        if (p[q]->v > p[fast]->v) fast = q;
      // An undamped wave has Im s = 0 and so an infinite length, which never replaces delta.
      double delta = INFINITY;
      for (int q = 0; q < 3; ++q) {
        if (q == fast) continue;
        const double d = 1.0 / (omega * std::fabs(p[q]->s.imag()));
        if (d < delta) delta = d;
      }
      // The flag is needed because the minimum starts at 0, below which no length falls. The
      // strict comparison keeps the first cell on a tie.
      if (first || delta < r.min_diffusion_length) {
        r.min_diffusion_length = delta;
        r.j = j;
        r.k = k;
        first = false;
      }
    }
  }
  return r;
}

Resolution case_resolution(int nx, int ny, double freq, double omega, double h,
                           const MaterialCoefficients& mc, const CellArray& delta) {
  Resolution r;
  r.frequency = freq;
  r.cell_side = h;
  r.plane_wave_length = diffusion_resolution(nx, ny, freq, omega, h, mc).min_diffusion_length;
  bool first = true;
  r.uniform = true;
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const double d = delta(j, k);
      if (first || d < r.min_diffusion_length) {
        r.min_diffusion_length = d;
        r.j = j;
        r.k = k;
        first = false;
      }
      // Looking only right and to the next row visits each neighbouring pair once: 7 pairs on a 3
      // x 2 grid.
      if ((j < nx && cells_differ(mc, j, k, j + 1, k)) ||
          (k < ny && cells_differ(mc, j, k, j, k + 1)))
        r.uniform = false;
    }
  }
  // With h = 1 mm and a length of 2 mm, q = 0.5 and the error is 0.25 / 6, about 4.2 %. The cap of
  // 1 is reached at q of about 2.45. A NaN quotient also gives 1, since fmin returns its other
  // argument.
  const double q = h / r.min_diffusion_length;
  // the law holds on resolved grids; beyond it the error is of order one
  r.estimated_error = r.uniform ? 0.0 : std::fmin((q * q) / 6.0, 1.0);
  return r;
}

std::string resolution_warning(const Resolution& r) {
  char off[40], text[400];
  if (r.estimated_error >= 1.0)
    std::snprintf(off, sizeof off, "100 %% or more");
  else
    std::snprintf(off, sizeof off, "%.2g %%", 100.0 * r.estimated_error);
  // The graded text speaks of the grid and its tolerance, the other of lengths, turned from metres
  // to millimetres: 0.002 m on cells of 0.001 m reads as 2 mm, 2 cells of 1 mm.
  if (r.graded)
    std::snprintf(text, sizeof text,
                  "the estimated error of 1000/Q at %g Hz on the graded grid of %d x %d cells is "
                  "%s, above the tolerance of %.2g %%: %s",
                  r.frequency, r.grid_nx, r.grid_ny, off, 100.0 * r.tolerance,
                  r.grade_limited ? "the grading was coarsened to the cells allowed "
                                    "(--grade-cells); allow more, or check it with --verify"
                                  : "grade finer (a smaller --tolerance)");
  else
    std::snprintf(text, sizeof text,
                  "the pressure diffusion length at %g Hz is %.3g mm, %.3g cells of %.3g mm: "
                  "1000/Q may be off by %s (tolerance %.2g %%): run with --grade, or refine the "
                  "grid for this frequency",
                  r.frequency, r.min_diffusion_length * 1000.0,
                  r.min_diffusion_length / r.cell_side, r.cell_side * 1000.0, off,
                  100.0 * r.tolerance);
  return text;
}

}  // namespace rp
