#include "driver/plate_tests.hpp"

#include <algorithm>
#include <vector>

namespace rp {

SolverStatus solve_plates(unsigned tests, const PlateSystem& sys, Solver& solver, Stiffness& c,
                          const std::function<void(PlateTest)>& solved) {
  YaleMatrix& a = *sys.a;
  const int n = a.n;
  PlateScratch own;
  PlateScratch& scratch = sys.scratch ? *sys.scratch : own;
  std::vector<cplx>& values = scratch.values;
  values.assign(a.avec.p() + 1, a.avec.p() + a.stored() + 1);
  // the tests asked for in each family: a family of one is factorized with
  // its solve (the factors of one right-hand side, U only)
  int in_family[kPlateTestCount] = {};
  for (const PlateTestInfo& t : kPlateTests)
    if (tests & plate_bit(t.kind)) ++in_family[t.family];
  PlateConditions& pc = scratch.conditions;
  int factored_family = -1;
  SolverStatus st;
  for (const PlateTestInfo& t : kPlateTests) {
    if (!(tests & plate_bit(t.kind))) continue;
    std::copy(values.begin(), values.end(), a.avec.p() + 1);
    for (int i = 1; i <= n; ++i) sys.rhs[i] = cplx(0.0, 0.0);
    plate_conditions(*sys.sides, t.kind, pc);
    hold_plate(pc, a, sys.rhs);
    if (t.family != factored_family) {
      st = solver.load({n, a.ia.p(), a.ja.p(), a.avec.p()});
      if (st.ok())
        st = in_family[t.family] > 1 ? solver.factor() : solver.factor_solve(sys.rhs, sys.z);
      if (!st.ok()) break;
      factored_family = t.family;
    }
    if (in_family[t.family] > 1) st = solver.solve(sys.rhs, sys.z);
    if (!st.ok()) break;
    // the held values exactly, not their round trip through the factors
    for (int i = 1; i <= n; ++i)
      if (pc.held[static_cast<std::size_t>(i)]) sys.z[i] = pc.value[static_cast<std::size_t>(i)];
    add_plate_result(t.kind, average_stress(sys.omega, *sys.sides, *sys.xnod, *sys.mc, sys.z), c);
    if (solved) solved(t.kind);
  }
  std::copy(values.begin(), values.end(), a.avec.p() + 1);
  return st;
}

}  // namespace rp
