// The output channels of a run: result files, field maps and material maps.
#pragma once

#include <string>
#include <vector>

#include "core/records.hpp"
#include "driver/run_folder.hpp"

namespace rp {

struct RunFiles {
  Out vp_anal;     // 75 "vp_anal.phiw"
  Out vp_eq;       // 76 "vp_eq.phiw"
  Out q_eq;        // 77 "1000_over_q_eq.phiw"
  Out q_anal;      // 78 "1000_over_q_anal.phiw"
  Out pres;        // 98 "mod_pressure_p33_ice"
  Out grad_pres;   // 99 "mod_grad_pressure_p33_ice"
  Out strain1_re;  // 30 "real_strain1_map"
  Out strain1_im;  // 31 "imag_strain1_map"
  Out strain3_re;  // 32 "real_strain3_map"
  Out strain3_im;  // 33 "imag_strain3_map"
  Out stress_re;   // 34 "real_stress_map"
  Out stress_im;   // 35 "imag_stress_map"
  Out fort54;      // 54, created at its first record
  Out fort18;      // 18, created at its first record
  Out matnum;      // 2  "matnum_p33"
  Out matnum_gnu;  // 22 "matnum_p33_gnu"

  // Creates the twelve result and map files, in channel-table order, and
  // arms "fort.54" and "fort.18"; all of them in the run folder's temporary
  // subfolder until the run ends.
  void open_results(const RunFolder& folder);
  // Creates the two material-map files.
  void open_material_maps(const RunFolder& folder);
  // Keeps every record in memory instead (tests).
  void capture_all();
  // Flushes and closes every channel; the first failure is reported after all
  // channels were tried.
  void close_all();
  // The name of every file a run may leave in its folder.
  static const std::vector<std::string>& names();
};

}  // namespace rp
