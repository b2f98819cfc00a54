// The strain-controlled tests of the sample's stiffness. Each prescribes the
// displacement of both solids on some sides of the sample (a rigid plate
// bonded to both solids moves by one displacement, a held side by none) and
// leaves the others free; the fluid cannot cross any side, inertia is off.
// The average total stress of the sample follows from the reactions on the
// sides, the average strain is the prescribed one, and their ratios are the
// entries of the sample's complex stiffness C in 2-D Voigt form:
//
//   [<s11>, <s33>, <s13>] = C [<e11>, <e33>, 2<e13>].
#pragma once

#include <vector>

#include "core/material.hpp"
#include "core/types.hpp"
#include "fem/fem.hpp"
#include "fem/test_kinds.hpp"

namespace rp {

// What a side does to one displacement component of both solids.
enum class Hold { free, zero, plate };

struct PlateTestInfo {
  PlateTest kind;
  const char* name;
  // The x and the y component of both solids on each side.
  Hold left[2], right[2], bottom[2], top[2];
  // Tests of one family hold the same components (with other values): their
  // systems share one matrix, so one factorization serves them.
  int family;
};

// vertical: top plate moved up by the height (<e33> = 1), rollers left,
//   right and bottom; C33 = <s33>, C13 = <s11>.
// horizontal: right plate moved right by the width (<e11> = 1), rollers on
//   the other sides; C11 = <s11>, the second C13 = <s33>.
// shear: top plate moved right by the height (2<e13> = 1) and held
//   vertically, the bottom held, the sides held vertically and free
//   horizontally; C55 = <s13>, C15 = <s11>, C35 = <s33>.
// shear_turned: the shear test turned by 90 degrees (the right plate moved
//   up by the width, the left side held, top and bottom held horizontally);
//   C55 of the turned sample.
inline constexpr PlateTestInfo kPlateTests[] = {
    {PlateTest::vertical,
     "vertical",
     {Hold::zero, Hold::free},
     {Hold::zero, Hold::free},
     {Hold::free, Hold::zero},
     {Hold::free, Hold::plate},
     0},
    {PlateTest::horizontal,
     "horizontal",
     {Hold::zero, Hold::free},
     {Hold::plate, Hold::free},
     {Hold::free, Hold::zero},
     {Hold::free, Hold::zero},
     0},
    {PlateTest::shear,
     "shear",
     {Hold::free, Hold::zero},
     {Hold::free, Hold::zero},
     {Hold::zero, Hold::zero},
     {Hold::plate, Hold::zero},
     1},
    {PlateTest::shear_turned,
     "shear_turned",
     {Hold::zero, Hold::zero},
     {Hold::zero, Hold::plate},
     {Hold::zero, Hold::free},
     {Hold::zero, Hold::free},
     2},
};
inline constexpr int kPlateTestCount = 4;

constexpr const PlateTestInfo& plate_test_info(PlateTest t) {
  return kPlateTests[static_cast<int>(t)];
}

// The held unknowns of a test and their values, indexed by global number
// (1..n; entry 0 unused): both solids' displacement components the sides
// hold, and the fluid flux of every side edge (zero).
struct PlateConditions {
  std::vector<char> held;
  std::vector<double> value;
};

// The conditions of test t on the grid of sides, numbered as the stiffness
// tests number it (no shared unknowns). The plate moves by the sample's
// height (top plate) or width (right plate): a unit average strain.
void plate_conditions(const CellSides& sides, PlateTest t, PlateConditions& pc);

// Imposes the conditions on an assembled system of the stiffness tests (no
// load): every held unknown's row keeps only its diagonal d, with d times
// its value on the right; its column's entries in the other rows move to
// their right-hand sides and are cleared. The pattern is unchanged and the
// matrix stays complex symmetric.
void hold_plate(const PlateConditions& pc, YaleMatrix& a, cplx* rhs);

// The average total stress of the sample, <s11>, <s33>, <s13>, from the
// solution z of a stiffness test: the work of the reactions of both solids
// on the linear displacement fields x e_x, y e_y and y e_x, over the area.
// The reactions are the element forms applied to z; inside the sample and on
// the free parts of the sides they vanish, so only the held sides count.
struct AverageStress {
  cplx s11, s33, s13;
};
AverageStress average_stress(double omega, const CellSides& sides, const XNod& xnod,
                             const MaterialCoefficients& mc, const cplx* z);

// The sample's stiffness from the tests run (tests: plate_bit of each).
struct Stiffness {
  unsigned tests = 0;
  cplx c11, c13, c13_horizontal, c33, c55, c55_turned, c15, c35;
  AverageStress stress[kPlateTestCount];  // of each test run, at unit strain
  bool has(PlateTest t) const { return (tests & plate_bit(t)) != 0; }
  // Every entry of the velocities' formula is known.
  bool complete() const {
    return has(PlateTest::vertical) && has(PlateTest::horizontal) && has(PlateTest::shear);
  }
};

// Records the average stress of test t (at its unit strain) and the entries it gives.
void add_plate_result(PlateTest t, const AverageStress& s, Stiffness& c);

}  // namespace rp
