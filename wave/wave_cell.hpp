// Plane-wave analysis of a single cell: every quantity of the dispersion
// problem that veloc_aten reports or returns, plus the raw eigenvalues.
#pragma once

#include <array>
#include <cstdint>

#include "core/material.hpp"
#include "core/records.hpp"
#include "core/small_matrix.hpp"
#include "core/types.hpp"

namespace rp {

// One wave after ordering: velocity, complex slowness, attenuation, Q, 1000/Q.
struct PlaneWave {
  double v = 0;
  cplx s;
  double at = 0, q = 0, inv_q = 0;
};

struct PlaneWaveCell {
  CVec<3> lambda;     // eigenvalues of the compressional block, in the closed-form root order
  double c_raw[3]{};  // 1 / Re sqrt(lambda), same order, before sorting
  PlaneWave p1, p2, p3, s1, s2;
};

// Plane-wave dispersion of cell (j, k) at angular frequency omega.
void plane_wave_cell(const MaterialCoefficients& mc, int j, int k, double omega, PlaneWaveCell& w);

// The last cell solved in a walk over the cells at one frequency.
struct PlaneWaveReuse {
  std::array<std::uint64_t, 18> coefficients{};  // its eighteen coefficients, bit for bit
  bool any = false;
  PlaneWaveCell w;
};

// The plane waves of cell (j, k), solved only when its coefficients differ
// from those of the cell solved last: uniform and layered samples solve the
// dispersion problem once. The same omega for every call on one `last`.
const PlaneWaveCell& plane_wave_cell(const MaterialCoefficients& mc, int j, int k, double omega,
                                     PlaneWaveReuse& last);

// Tests vp1, vp2, vp3, vs1, vs2 in that order; the first one <= 0 is reported
// and ends the run with status 2000..2004. NaN passes.
void check_velocities(Out& con, const PlaneWaveCell& w);

}  // namespace rp
