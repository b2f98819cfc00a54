// The stiffness tests on an assembled sealed system: the side conditions of
// each test imposed on its values, one factorization per family of tests
// (fem/stiffness.hpp), one solve per test, the average stress of each.
#pragma once

#include <functional>
#include <vector>

#include "fem/fem.hpp"
#include "fem/stiffness.hpp"
#include "sparse/solver.hpp"

namespace rp {

// What solve_plates keeps between the tests of a case: the assembled values
// and a test's conditions. A run owns one, so that the points of a band
// reuse its room.
struct PlateScratch {
  std::vector<cplx> values;
  PlateConditions conditions;
};

// The system of the stiffness tests as assembled (no side conditions on the
// solids, no load), the grid it was assembled on and the solver that holds
// the analysis of its pattern.
struct PlateSystem {
  double omega = 0;
  const CellSides* sides = nullptr;
  const XNod* xnod = nullptr;
  const MaterialCoefficients* mc = nullptr;
  YaleMatrix* a = nullptr;
  cplx* rhs = nullptr;              // 1..n
  cplx* z = nullptr;                // 1..n: each test's solution in turn
  PlateScratch* scratch = nullptr;  // null: solve_plates makes its own
};

// Solves each test of tests (plate_bit of each) in the table's order and
// adds its result to c; after each, solved(test) sees its solution in z. The
// matrix's values are those of the assembly again afterwards. Stops at the
// first failing step of the solver and returns its status.
SolverStatus solve_plates(unsigned tests, const PlateSystem& sys, Solver& solver, Stiffness& c,
                          const std::function<void(PlateTest)>& solved = {});

}  // namespace rp
