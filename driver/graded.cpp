/*
 * Sizes two maps to the grid, then fills them cell by cell, indices running from 1 to nx and ny,
 * from one length pair per cell.
 */
#include "driver/graded.hpp"

#include "rockphys/diffusion_length.hpp"

namespace rp {

void cell_diffusion_lengths(int nx, int ny, double omega, const MaterialCoefficients& mc,
                            CellArray& delta, CellArray& delta_long) {
  delta.size_for(nx, ny);
  delta_long.size_for(nx, ny);
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const DiffusionLengths d = quasi_static_diffusion_lengths(mc, j, k, omega);
      delta(j, k) = d.length[0];
      delta_long(j, k) = d.length[1];
    }
  }
}

}  // namespace rp
