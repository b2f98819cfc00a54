// A run on a graded grid (--grade): the sample's cells divided toward the
// grid lines where the properties jump, down to a fraction of the pressure
// diffusion length at the run's frequency.
#pragma once

#include "core/material.hpp"
#include "core/types.hpp"
#include "fem/grading.hpp"

namespace rp {

// The quasi-static pressure diffusion lengths of every cell at angular
// frequency omega (m): of the shorter diffusive mode into delta, of the
// longer into delta_long (both sized nx x ny).
void cell_diffusion_lengths(int nx, int ny, double omega, const MaterialCoefficients& mc,
                            CellArray& delta, CellArray& delta_long);

}  // namespace rp
