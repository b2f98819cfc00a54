/*
 * Opens, captures and closes a run's output channels by walking one table that pairs each RunFiles
 * member with its file name. The table's order carries meaning: two index bounds split it into
 * files created at once, files created at their first record, and material maps. Files are opened
 * under the run folder's temporary subfolder, while names() lists the bare names.
 */
#include "driver/run_files.hpp"

#include <array>

#include "core/stop.hpp"

namespace rp {

namespace {

struct Channel {
  Out RunFiles::*out;
  const char* name;
};

// The result channels in the order they are created at start-up, then the
// two created at their first record, then the material maps.
constexpr std::array<Channel, 16> kChannels{{
    {&RunFiles::vp_anal, "vp_anal.phiw"},
    {&RunFiles::vp_eq, "vp_eq.phiw"},
    {&RunFiles::q_eq, "1000_over_q_eq.phiw"},
    {&RunFiles::q_anal, "1000_over_q_anal.phiw"},
    {&RunFiles::pres, "mod_pressure_p33_ice"},
    {&RunFiles::grad_pres, "mod_grad_pressure_p33_ice"},
    {&RunFiles::strain1_re, "real_strain1_map"},
    {&RunFiles::strain1_im, "imag_strain1_map"},
    {&RunFiles::strain3_re, "real_strain3_map"},
    {&RunFiles::strain3_im, "imag_strain3_map"},
    {&RunFiles::stress_re, "real_stress_map"},
    {&RunFiles::stress_im, "imag_stress_map"},
    {&RunFiles::fort54, "fort.54"},
    {&RunFiles::fort18, "fort.18"},
    {&RunFiles::matnum, "matnum_p33"},
    {&RunFiles::matnum_gnu, "matnum_p33_gnu"},
}};
// Rows 0 to 11 are opened at once, 12 and 13 (fort.54, fort.18) at their first record, 14 and 15
// are the material maps; a row added or moved must keep these bounds in step.
constexpr std::size_t kCreatedAtStart = 12;
constexpr std::size_t kFirstMaterialMap = 14;

}  // namespace

void RunFiles::open_results(const RunFolder& folder) {
  for (std::size_t i = 0; i < kFirstMaterialMap; ++i) {
    const Channel& c = kChannels[i];
    if (i < kCreatedAtStart)
      (this->*c.out).open(folder.temp_path(c.name), c.name);
    else
      (this->*c.out).open_on_first_write(folder.temp_path(c.name), c.name);
  }
}

void RunFiles::open_material_maps(const RunFolder& folder) {
  for (std::size_t i = kFirstMaterialMap; i < kChannels.size(); ++i)
    (this->*kChannels[i].out).open(folder.temp_path(kChannels[i].name), kChannels[i].name);
}

void RunFiles::capture_all() {
  for (const Channel& c : kChannels) (this->*c.out).capture();
}

void RunFiles::close_all() {
  bool failed = false;
  Stop first;
  for (const Channel& c : kChannels) {
    try {
      (this->*c.out).close();
    } catch (const Stop& s) {
      // Later failures are dropped: the Stop thrown below is the first in table order.
      if (!failed) first = s;
      failed = true;
    }
  }
  if (failed) throw first;
}

// Built from the table on the first call; later calls return the same vector.
const std::vector<std::string>& RunFiles::names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (const Channel& c : kChannels) v.emplace_back(c.name);
    return v;
  }();
  return all;
}

}  // namespace rp
