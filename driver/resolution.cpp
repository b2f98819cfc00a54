/*
 * Scans the grid for the cell whose slow waves die out over the shortest distance, and words the
 * warning that run_case prints when that distance is under two cells.
 */
#include "driver/resolution.hpp"

#include <cmath>
#include <cstdio>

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
      for (int q = 1; q < 3; ++q)
        if (p[q]->v > p[fast]->v) fast = q;
      double delta = INFINITY;
      for (int q = 0; q < 3; ++q) {
        if (q == fast) continue;
        // The sign of Im s does not matter: omega 1000 and Im s -2 give 1/2000 = 0.0005 m. A zero
        // Im s gives infinity, which never replaces delta.
        const double d = 1.0 / (omega * std::fabs(p[q]->s.imag()));
        if (d < delta) delta = d;
      }
      // The flag lets the first cell in even with an infinite delta; the strict comparison then
      // keeps the earlier cell on a tie.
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

std::string resolution_warning(const Resolution& r) {
  char text[200];
  std::snprintf(text, sizeof text,
                "the pressure diffusion length at %g Hz is %.3g mm, below two cells of %.3g mm: "
                "refine the grid for this frequency",
                r.frequency, r.min_diffusion_length * 1000.0, r.cell_side * 1000.0);
  return text;
}

}  // namespace rp
