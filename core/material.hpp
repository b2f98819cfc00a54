// The per-cell coefficients of the three-phase medium: filled by the rock
// physics, read by the plane-wave analysis, the finite elements and the
// upscaling.
#pragma once

#include <initializer_list>

#include "core/types.hpp"

namespace rp {

// The eighteen per-cell coefficient arrays of the three-phase medium.
struct MaterialCoefficients {
  CellArray lambda1, lambda3, mu1, mu3, mu13, b1, b2, m, d3;  // elastic, Pa
  CellArray p11, p12, p13, p22, p23, p33;                      // mass, kg/m^3
  CellArray f11, f12, f22;                                     // friction, Pa s/m^2

  void size_for(int nx, int ny) {
    for (CellArray* a : {&lambda1, &lambda3, &mu1, &mu3, &mu13, &b1, &b2, &m, &d3, &p11, &p12,
                         &p13, &p22, &p23, &p33, &f11, &f12, &f22})
      a->size_for(nx, ny);
  }
};

}  // namespace rp
