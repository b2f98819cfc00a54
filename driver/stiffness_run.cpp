// The stiffness tests of a run's case (driver/plate_tests.hpp on the
// case's system), their console lines, maps and waves at every angle.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/plate_tests.hpp"
#include "driver/run_state.hpp"
#include "fem/stiffness.hpp"
#include "fem/upscaling.hpp"
#include "wave/anisotropic.hpp"

namespace rp {

namespace {

// The qP and qSV waves every step degrees from 0 to 90 (90 always included).
std::vector<AngleWaves> waves_at_angles(const Stiffness& c, double rho, double step) {
  std::vector<AngleWaves> w;
  const cplx c13 = (c.c13 + c.c13_horizontal) / 2.0;
  const int n = static_cast<int>(std::floor(90.0 / step + 1e-9));
  for (int i = 0; i <= n; ++i) w.push_back(angle_waves(c.c11, c13, c.c33, c.c55, rho, i * step));
  if (w.back().angle < 90.0 - 1e-9) w.push_back(angle_waves(c.c11, c13, c.c33, c.c55, rho, 90.0));
  return w;
}

}  // namespace

void solve_plate_tests(RunState& s, Out& con, double omega, const RunRequest& req,
                       StageClock& clock) {
  const InputDeck& d = s.deck;
  CaseResults& r = s.res;
  const TestKind test = req.test;
  const unsigned tests = test_info(test).plate_tests;

  // The sealed system without side conditions on the solids, and a copy of
  // its values for each family's conditions.
  s.a.size_for(unknowns(s.system_nx(), s.system_ny()));
  const int nodos = assemble(s, omega, test);
  s.progress.assembled = true;
  con.rec("number of unknowns nodos = ", nodos);
  clock.mark(&StageTimes::assembly);
  analyse_system(s, con, test, clock);

  const CellSides sides = s.graded ? s.grid.sides : uniform_sides(d.nx, d.ny, d.h);
  const MaterialCoefficients& mc = s.graded ? s.mc_sub : s.mc;
  const PlateSystem sys{omega, &sides, &s.xnod, &mc, &s.a, s.rhs.p(), s.z.p(), &s.plate_scratch};
  r.stiffness = Stiffness{};
  bool maps_done = false;
  const SolverStatus st = solve_plates(tests, sys, s.solver, r.stiffness, [&](PlateTest t) {
    const AverageStress& avg = r.stiffness.stress[static_cast<int>(t)];
    con.rec(std::string("stiffness test ") + plate_test_info(t).name + ": <s11>, <s33>, <s13> (Pa)",
            avg.s11, avg.s33, avg.s13);
    if (maps_done) return;
    // the maps of the first test solved
    s.progress.solved = true;
    clock.mark(&StageTimes::factor_solve);
    if (s.graded)
      upscale_graded(d, s.grid, s.xnod, s.z.p(), s.mc_sub, r.rob_med, s.last.s1, s.last.s3, test,
                     r.up, r.strain1, r.strain3, r.stress, r.pa);
    else
      upscale(d, s.xnod, s.z.p(), s.mc, r.rob_med, s.last.s1, s.last.s3, test, r.up, r.strain1,
              r.strain3, r.stress, r.pa);
    maps_done = true;
    clock.mark(&StageTimes::post);
  });
  stop_on_failure(st, s.system_nx(), s.system_ny(), con);
  clock.mark(&StageTimes::factor_solve);
  r.angles.clear();
  if (r.stiffness.complete()) r.angles = waves_at_angles(r.stiffness, r.rob_med, req.angle_step);
}

}  // namespace rp
