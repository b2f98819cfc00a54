// Plane waves of an effective anisotropic medium in the x-z plane: the qP and
// qSV waves of a complex stiffness C11, C13, C33, C55 (vertical symmetry
// axis) and a density, at an angle from the vertical.
#pragma once

#include "core/types.hpp"

namespace rp {

struct AngleWave {
  cplx v;                 // complex velocity, m/s
  double velocity = 0;    // phase velocity 1 / Re(1/v), m/s
  double q = 0;           // Re(v^2) / Im(v^2)
  double inv_q_1000 = 0;  // 1000/Q
};

struct AngleWaves {
  double angle = 0;  // degrees from the vertical
  AngleWave qp, qsv;
};

// 2 rho v^2 = C11 s^2 + C33 c^2 + C55 +- sqrt(((C33 - C55) c^2 - (C11 - C55) s^2)^2
//             + 4 (C13 + C55)^2 s^2 c^2), s = sin(angle), c = cos(angle);
// + for qP, - for qSV.
AngleWaves angle_waves(cplx c11, cplx c13, cplx c33, cplx c55, double rho, double degrees);

}  // namespace rp
