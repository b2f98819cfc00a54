// A run on a graded grid (--grade): the sample's cells divided toward the
// grid lines where the properties jump, down to a fraction of the pressure
// diffusion length at the run's frequency.
#pragma once

#include "core/material.hpp"
#include "core/types.hpp"
#include "fem/grading.hpp"

namespace rp {

// The smallest quasi-static pressure diffusion length of every cell at
// angular frequency omega (m), into delta (sized nx x ny).
void cell_diffusion_lengths(int nx, int ny, double omega, const MaterialCoefficients& mc,
                            CellArray& delta);

}  // namespace rp
