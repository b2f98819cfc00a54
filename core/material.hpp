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
  CellArray p11, p12, p13, p22, p23, p33;                     // mass, kg/m^3
  CellArray f11, f12, f22;                                    // friction, Pa s/m^2

  MaterialCoefficients() = default;
  // Room for nx x ny cells in every array.
  MaterialCoefficients(int nx, int ny)
      : lambda1(nx, ny),
        lambda3(nx, ny),
        mu1(nx, ny),
        mu3(nx, ny),
        mu13(nx, ny),
        b1(nx, ny),
        b2(nx, ny),
        m(nx, ny),
        d3(nx, ny),
        p11(nx, ny),
        p12(nx, ny),
        p13(nx, ny),
        p22(nx, ny),
        p23(nx, ny),
        p33(nx, ny),
        f11(nx, ny),
        f12(nx, ny),
        f22(nx, ny) {}

  // Room for exactly nx x ny cells in every array.
  void size_for(int nx, int ny) {
    for (CellArray* a : {&lambda1, &lambda3, &mu1, &mu3, &mu13, &b1, &b2, &m, &d3, &p11, &p12, &p13,
                         &p22, &p23, &p33, &f11, &f12, &f22})
      a->size_for(nx, ny);
  }
};

// The eighteen coefficients of one cell, by the names of the arrays.
struct CellCoefficients {
  double lambda1 = 0, lambda3 = 0, mu1 = 0, mu3 = 0, mu13 = 0, b1 = 0, b2 = 0, m = 0, d3 = 0;
  double p11 = 0, p12 = 0, p13 = 0, p22 = 0, p23 = 0, p33 = 0;
  double f11 = 0, f12 = 0, f22 = 0;
};

// Stores the elastic, the mass or the friction coefficients of c as cell (j, k).
inline void store_elastic(MaterialCoefficients& mc, int j, int k, const CellCoefficients& c) {
  mc.lambda1(j, k) = c.lambda1;
  mc.lambda3(j, k) = c.lambda3;
  mc.mu1(j, k) = c.mu1;
  mc.mu3(j, k) = c.mu3;
  mc.mu13(j, k) = c.mu13;
  mc.b1(j, k) = c.b1;
  mc.b2(j, k) = c.b2;
  mc.m(j, k) = c.m;
  mc.d3(j, k) = c.d3;
}
// The mass and friction stores take any record with those coefficients' names
// (the per-cell records of the mass and friction computation too).
template <class Cell>
inline void store_mass(MaterialCoefficients& mc, int j, int k, const Cell& c) {
  mc.p11(j, k) = c.p11;
  mc.p12(j, k) = c.p12;
  mc.p13(j, k) = c.p13;
  mc.p22(j, k) = c.p22;
  mc.p23(j, k) = c.p23;
  mc.p33(j, k) = c.p33;
}
template <class Cell>
inline void store_friction(MaterialCoefficients& mc, int j, int k, const Cell& c) {
  mc.f11(j, k) = c.f11;
  mc.f12(j, k) = c.f12;
  mc.f22(j, k) = c.f22;
}
// All eighteen.
inline void store_cell(MaterialCoefficients& mc, int j, int k, const CellCoefficients& c) {
  store_elastic(mc, j, k, c);
  store_mass(mc, j, k, c);
  store_friction(mc, j, k, c);
}

}  // namespace rp
