// How well the grid resolves the fluid-pressure boundary layers of a case:
// the quasi-static pressure diffusion lengths of the cells against the cell
// side, and the a-priori error of 1000/Q that follows.
#pragma once

#include <string>

#include "core/material.hpp"
#include "fem/test_kinds.hpp"

namespace rp {

struct Resolution {
  double frequency = 0;             // Hz
  double min_diffusion_length = 0;  // m, the quasi-static length, smallest over the cells
  int j = 0, k = 0;                 // the cell where it is reached
  double cell_side = 0;             // h, m
  double plane_wave_length = 0;     // m, the slow plane waves' shortest decay length (with
                                    // inertia), smallest over the cells, for reference
  bool uniform = false;          // no two neighbouring cells differ: the test is exact on any grid
  bool graded = false;           // the system was solved on a graded grid (--grade)
  int grid_nx = 0, grid_ny = 0;  // the graded grid's cells
  double smallest_piece = 0;     // its smallest cell side, m
  double grade_ratio = 0;        // the growth ratio of its pieces next to the interfaces
  bool grade_limited = false;    // coarsened to stay within the cells allowed (--grade-cells)
  double estimated_error = 0;    // a-priori bound of the relative error of 1000/Q
  double tolerance = 0.01;       // the largest estimated error a resolved run has
  // --verify: the estimates again on a grid graded once more (half the
  // growth of the pieces) and the error of the run's estimates that the two
  // grids give (Richardson's extrapolation with the grading's law, the
  // error falling as (ratio - 1)^3): per estimate the relative errors of
  // 1000/Q and of Re M and the extrapolated modulus. estimated_error is then
  // the verified error of 1000/Q of the test's own estimate (the plate in
  // the bonded test, the area change of solid 1 in the specified one).
  struct Verified {
    const char* name = "";
    double inv_q_error = 0, modulus_error = 0;
    double extrapolated_re = 0, extrapolated_im = 0;
  };
  bool verified = false;
  int verify_nx = 0, verify_ny = 0;  // the finer graded grid's cells
  Verified checks[sizeof(kEstimates) / sizeof(kEstimates[0])];
  int n_checks = 0;
};

// The resolution of a case on its uniform grid at angular frequency omega:
// the smallest of the cells' quasi-static diffusion lengths delta
// (cell_diffusion_lengths) over cells 1..nx x 1..ny (the first cell reaching
// it, k outer, j inner), the slow plane waves' (reads
// the mass coefficients: call it before the inertia is switched off),
// whether the sample is uniform, and the estimated error: 0 on a uniform
// sample, else (h / delta)^2 / 6, the bound measured on layered columns
// against their exact solution.
Resolution case_resolution(int nx, int ny, double freq, double omega, double h,
                           const MaterialCoefficients& mc, const CellArray& delta);

// The slow plane waves' part of it alone: of the three compressional plane
// waves of the cell's medium, the two other than the fastest are the slow,
// diffusive ones; the shorter of their decay lengths 1/(omega |Im s|), s the
// complex slowness, in min_diffusion_length, smallest over the cells.
Resolution diffusion_resolution(int nx, int ny, double freq, double omega, double h,
                                const MaterialCoefficients& mc);

// Whether the estimated error is within the tolerance (always on a uniform
// sample).
inline bool resolved(const Resolution& r) { return r.uniform || r.estimated_error <= r.tolerance; }

// The warning for an unresolved frequency (lengths in mm, three significant
// digits), without the line end.
std::string resolution_warning(const Resolution& r);

}  // namespace rp
