#include "driver/run_files.hpp"

#include <array>

#include "core/stop.hpp"

namespace rp {

namespace {

template <class F>
void for_each_channel(RunFiles& f, F&& fn) {
  std::array<Out*, 16> all{&f.vp_anal,    &f.vp_eq,      &f.q_eq,       &f.q_anal,
                           &f.pres,       &f.grad_pres,  &f.strain1_re, &f.strain1_im,
                           &f.strain3_re, &f.strain3_im, &f.stress_re,  &f.stress_im,
                           &f.fort54,     &f.fort18,     &f.matnum,     &f.matnum_gnu};
  for (Out* o : all) fn(*o);
}

}  // namespace

void RunFiles::open_results() {
  vp_anal.open("vp_anal.phiw");
  vp_eq.open("vp_eq.phiw");
  q_eq.open("1000_over_q_eq.phiw");
  q_anal.open("1000_over_q_anal.phiw");
  pres.open("mod_pressure_p33_ice");
  grad_pres.open("mod_grad_pressure_p33_ice");
  strain1_re.open("real_strain1_map");
  strain1_im.open("imag_strain1_map");
  strain3_re.open("real_strain3_map");
  strain3_im.open("imag_strain3_map");
  stress_re.open("real_stress_map");
  stress_im.open("imag_stress_map");
  fort54.open_on_first_write("fort.54");
  fort18.open_on_first_write("fort.18");
}

void RunFiles::capture_all() {
  for_each_channel(*this, [](Out& o) { o.capture(); });
}

void RunFiles::close_all() {
  bool failed = false;
  Stop first;
  for_each_channel(*this, [&](Out& o) {
    try {
      o.close();
    } catch (const Stop& s) {
      if (!failed) first = s;
      failed = true;
    }
  });
  if (failed) throw first;
}

}  // namespace rp
