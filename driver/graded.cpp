#include "driver/graded.hpp"

#include "rockphys/diffusion_length.hpp"

namespace rp {

void cell_diffusion_lengths(int nx, int ny, double omega, const MaterialCoefficients& mc,
                            CellArray& delta) {
  delta.size_for(nx, ny);
  for (int k = 1; k <= ny; ++k)
    for (int j = 1; j <= nx; ++j) delta(j, k) = quasi_static_diffusion_lengths(mc, j, k, omega).min;
}

}  // namespace rp
