// How well the grid resolves the fluid-pressure boundary layers of a case:
// the shortest decay length of the slow compressional waves over the cells,
// against the cell side.
#pragma once

#include <string>

#include "core/material.hpp"

namespace rp {

struct Resolution {
  double frequency = 0;             // Hz
  double min_diffusion_length = 0;  // m, the smallest over the cells
  int j = 0, k = 0;                 // the cell where it is reached
  double cell_side = 0;             // h, m
};

// The pressure diffusion length of every cell at angular frequency omega:
// of the three compressional plane waves of the cell's medium, the two other
// than the fastest are the slow, diffusive ones (both move the fluid against
// the frame and carry pressure); the shorter of their decay lengths
// 1/(omega |Im s|), s the complex slowness, sets the thickness of the pressure
// boundary layers the grid has to resolve. Returns the smallest over cells
// 1..nx x 1..ny (the first cell reaching it, k outer, j inner). Reads the
// mass coefficients: call it before the inertia is switched off.
Resolution diffusion_resolution(int nx, int ny, double freq, double omega, double h,
                                const MaterialCoefficients& mc);

// Whether the smallest diffusion length spans at least two cells.
inline bool resolved(const Resolution& r) { return r.min_diffusion_length >= 2.0 * r.cell_side; }

// The warning for an unresolved frequency (lengths in mm, three significant
// digits), without the line end.
std::string resolution_warning(const Resolution& r);

}  // namespace rp
