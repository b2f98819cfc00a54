/*
 * Prints a solved case's estimates on the console and writes its maps and per-case records to the
 * run's files. write_upscaling drives the rest and takes one of two paths: the stiffness tests get
 * their own report, the other tests the volume-change, averages and, where yielded, plate reports.
 * Both paths share the map and result-record writers, and the order of the calls is the order of
 * the output. Nearly all values arrive already computed; the exception of note is the leading
 * estimate, derived here from one stiffness entry.
 */
#include "driver/upscaling.hpp"

#include <cmath>

namespace rp {

namespace {

// One record of the "(g15.5,2x,g15.5)" layout.
void g15_pair(Out& o, double a, double b) { o.line(edit_g(a, 15, 5) + "  " + edit_g(b, 15, 5)); }

}  // namespace

void report_volume_change(Out& con, double h, const UpscaleResults& u) {
  con.rec(" h ", h);
  con.rec();
  con.rec("deltavol1=", u.deltavol1);
  con.rec();
  con.rec();
  con.rec("deltavol3=", u.deltavol3);
  con.rec();
  con.rec("s1, s3 ", u.s1, u.s3);
  con.rec();
  con.rec();
  con.rec("deltavol=", u.deltavol);
  // Only the estimate from deltavol1 is reported here; the quantities of mstar3 go out through
  // auxiliary_records.
  const Estimate& e = u.area1;
  con.rec("from deltavol1 Velocity(m/s) FE = ", e.vp_fe);
  con.rec("from deltavol1 1000/Q FE        = ", e.atten_fe);
  con.rec("from deltavol1  Q FE            = ", e.q_fe);
  con.rec("from deltavol1 Re(p33) FE mstar      = ", e.modulus.real());
  con.rec("from deltavol1 Im(p33) FE mstar      = ", e.modulus.imag());
  con.rec();
}

void write_strain_stress_maps(RunFiles& files, int nx, int ny, const CplxCellArray& strain1,
                              const CplxCellArray& strain3, const CplxCellArray& stress) {
  // Cells run with j fastest, so a 2 by 2 grid gives (1,1), (2,1), (1,2), (2,2). The six files
  // advance together: the same record number is the same cell in each.
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      files.strain1_re.rec(j, k, strain1(j, k).real());
      files.strain1_im.rec(j, k, strain1(j, k).imag());
      files.strain3_re.rec(j, k, strain3(j, k).real());
      files.strain3_im.rec(j, k, strain3(j, k).imag());
      files.stress_re.rec(j, k, stress(j, k).real());
      files.stress_im.rec(j, k, stress(j, k).imag());
    }
  }
}

void report_averages(Out& con, const UpscaleResults& u) {
  con.rec(" av_strain ", u.av_strain);
  con.rec();
  con.rec(" av_stress ", u.av_stress);
  const Estimate& e = u.averages;
  con.rec(" ****************************************");
  con.rec();
  con.rec("using averages  Velocity(m/s) FE = ", e.vp_fe);
  con.rec("using averages 1000/Q FE         = ", e.atten_fe);
  con.rec("using averages Q FE              = ", e.q_fe);
  con.rec("using averages Re(c33) FE        = ", e.modulus.real());
  con.rec("using averages Im(c33) FE        = ", e.modulus.imag());
  con.rec();
  con.rec(" ****************************************");
}

// Meant for tests that yield the plate estimate; the caller checks this.
void report_plate(Out& con, const UpscaleResults& u) {
  const Estimate& e = u.plate;
  con.rec();
  con.rec("bonded plate: mean top displacement ubar = ", u.ubar);
  con.rec("bonded plate Velocity(m/s) FE   = ", e.vp_fe);
  con.rec("bonded plate 1000/Q FE          = ", e.atten_fe);
  con.rec("bonded plate Q FE               = ", e.q_fe);
  con.rec("bonded plate Re(M) FE           = ", e.modulus.real());
  con.rec("bonded plate Im(M) FE           = ", e.modulus.imag());
  con.rec();
}

void write_result_records(RunFiles& files, double phi_case, double freq, const PlaneWaveResults& pw,
                          const UpscaleResults& u) {
  // The first three records are labelled by phi_case, the last by the frequency. From u only the
  // averages estimate is read, which write_upscaling relies on for the stiffness tests.
  files.vp_anal.rec(phi_case, pw.vp1);
  g15_pair(files.vp_eq, phi_case, u.averages.vp_fe);
  g15_pair(files.q_eq, phi_case, u.averages.atten_fe);
  g15_pair(files.q_anal, freq, pw.inv_qp1);
}

void write_pressure_maps(RunFiles& files, int nx, int ny, const PressureArrays& pa) {
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      files.pres.rec(j, k, std::abs(pa.pres(j, k)));
      // The gradient is written for cells with a neighbour on every side and renumbered from 1: a
      // 4 by 4 grid gives cells 2 to 3 each way, recorded as (1,1) to (2,2). With fewer than three
      // cells in either direction nothing is written.
      if (j >= 2 && j <= nx - 1 && k >= 2 && k <= ny - 1)
        files.grad_pres.rec(j - 1, k - 1, pa.grad_pres_mod(j, k));
    }
  }
}

void auxiliary_records(RunFiles& files, double freq_sweep, const UpscaleResults& u) {
  g15_pair(files.fort54, freq_sweep, u.q3_fe);
  files.fort18.rec(freq_sweep, u.mstar3);
}

void report_stiffness(Out& con, const CaseResults& r) {
  const Stiffness& c = r.stiffness;
  con.rec();
  con.rec(" stiffness: rigid plates bonded to both solids, unit average strain");
  // The lines follow the order of the entries, not of the tests, so the same test is asked for
  // more than once: the vertical one gives C13 and C33, the horizontal one C11 and a second C13.
  if (c.has(PlateTest::horizontal)) con.rec("stiffness C11 (Pa)            = ", c.c11);
  if (c.has(PlateTest::vertical)) con.rec("stiffness C13 (Pa)            = ", c.c13);
  if (c.has(PlateTest::horizontal)) con.rec("stiffness C13 horizontal (Pa) = ", c.c13_horizontal);
  if (c.has(PlateTest::vertical)) con.rec("stiffness C33 (Pa)            = ", c.c33);
  if (c.has(PlateTest::shear)) {
    con.rec("stiffness C55 (Pa)            = ", c.c55);
    con.rec("stiffness C15 (Pa)            = ", c.c15);
    con.rec("stiffness C35 (Pa)            = ", c.c35);
  }
  if (c.has(PlateTest::shear_turned)) con.rec("stiffness C55 turned (Pa)     = ", c.c55_turned);
  // The table is left out when no waves were computed, as happens when C is incomplete.
  if (!r.angles.empty()) {
    con.rec();
    con.rec(" angle (deg), qP velocity (m/s), qP 1000/Q, qSV velocity (m/s), qSV 1000/Q");
    for (const AngleWaves& w : r.angles)
      con.rec("", w.angle, w.qp.velocity, w.qp.inv_q_1000, w.qsv.velocity, w.qsv.inv_q_1000);
  }
  con.rec();
}

Estimate leading_estimate(const CaseResults& r) {
  const Stiffness& c = r.stiffness;
  Estimate e;
  // The modulus must be set before derive_from, which takes the density and completes the estimate
  // from them. With both vertical and horizontal tests solved, C33 wins.
  e.modulus = c.has(PlateTest::vertical) ? c.c33 : c.has(PlateTest::horizontal) ? c.c11 : c.c55;
  derive_from(r.rob_med, e);
  return e;
}

void write_upscaling(Out& con, RunFiles& files, const InputDeck& d, double freq_sweep,
                     const CaseResults& r) {
  if (test_info(r.test).plate_tests) {
    // the stiffness tests: their maps (of the first test), their report, and
    // the velocity and 1000/Q of the leading modulus in the result records
    write_strain_stress_maps(files, d.nx, d.ny, r.strain1, r.strain3, r.stress);
    report_stiffness(con, r);
    // Works on a copy, since r is const and its own averages must stay as they are. The leading
    // estimate goes into the averages member because that is the one write_result_records reads.
    UpscaleResults u = r.up;
    u.averages = leading_estimate(r);
    write_result_records(files, d.phi_layer(1), d.freq, r.pw, u);
    write_pressure_maps(files, d.nx, d.ny, r.pa);
    // The volume-change, averages and plate reports and the auxiliary records belong to the other
    // tests and are skipped.
    return;
  }
  const UpscaleResults& u = r.up;
  report_volume_change(con, d.h, u);
  write_strain_stress_maps(files, d.nx, d.ny, r.strain1, r.strain3, r.stress);
  report_averages(con, u);
  // The plate report stands between the averages report and the result records, and only for tests
  // that yield that estimate.
  if (yields(r.test, EstimateKind::plate)) report_plate(con, u);
  write_result_records(files, d.phi_layer(1), d.freq, r.pw, u);
  write_pressure_maps(files, d.nx, d.ny, r.pa);
  // Uses freq_sweep as its label, whereas the result records above take the deck's own frequency.
  auxiliary_records(files, freq_sweep, u);
}

}  // namespace rp
