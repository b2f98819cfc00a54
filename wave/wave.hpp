// Plane-wave velocities, attenuation and Q of the three compressional and two
// shear waves, and the small dense complex helpers they need.
#pragma once

#include <array>

#include "core/material.hpp"
#include "core/records.hpp"
#include "core/small_matrix.hpp"
#include "core/types.hpp"

namespace rp {

// Ten plane-wave results of the last cell visited.
struct PlaneWaveResults {
  double vp1 = 0, vp2 = 0, vp3 = 0, vs1 = 0, vs2 = 0;
  double inv_qp1 = 0, inv_qp2 = 0, inv_qp3 = 0, inv_qs1 = 0, inv_qs2 = 0;  // 1000/Q
};

// Roots of a x^3 + b x^2 + c x + d = 0 by Cardano's formula, in its fixed
// (unsorted) order.
void cubeq2(cplx a, cplx b, cplx c, cplx d, cplx& x1, cplx& x2, cplx& x3);
// Eigenvalues of t through its characteristic polynomial, in cubeq2's order.
void cautov(const CMat3& t, std::array<cplx, 3>& lambda);
// Replaces the leading n x n block of m by its inverse (bordering, no pivoting).
void c_invert(int n, CMat5& m);

// Plane-wave analysis of every cell; reports the middle cell (nx/2, ny/2),
// whose results also go to *middle when given (untouched when nx or ny is 1:
// there is no middle cell); res holds the results of the last cell visited.
// Stops with status 2000..2004 on a velocity <= 0.
void veloc_aten(Out& con, int nx, int ny, double omega, const MaterialCoefficients& mc,
                PlaneWaveResults& res, PlaneWaveResults* middle = nullptr);

}  // namespace rp
