// Physics check: a uniform sample at low frequency. The compressibility test
// of a homogeneous sample measures the modulus of the medium itself, so the
// upscaled velocity and 1000/Q of the averages estimate must agree with the
// plane-wave fast P wave of the same medium.
//
// Agreement reached (measured at 1 Hz on the 20 x 20 example decks):
// - permafrost (0.28 water, ice, quartz frame): 3776.7 m/s against 3827.5 m/s,
//   1.3 % apart; shaley sand (0.2 water): 3399.1 m/s against 3622.0 m/s,
//   6.2 % apart. The upscaled modulus is formed from the stress and strain of
//   solid 1 alone, the plane wave from all three phases, hence the gap, which
//   stays the same from 0.01 Hz to 1 kHz.
// - 1000/Q: both vanish at low frequency: |1000/Q| of the averages estimate
//   below 1e-9 at 1 Hz; the plane-wave 1000/qp1 (0.0062 for the shaley sand
//   at 1 Hz) falls in proportion to the frequency.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "driver/run_driver.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/in_process.hpp"

namespace fs = std::filesystem;

namespace {

struct Estimate {
  int status = 0;
  double vp_fe = 0, atten_fe = 0, vp1 = 0, inv_qp1 = 0;
};

// Runs a case's deck at another frequency in a scratch folder.
Estimate run_at(const std::string& name, const rp::ProgramConfig& cfg, double freq) {
  std::string deck = rp_test::read_file(rp_test::cases_dir() + "/" + name + "/deck");
  deck = rp_test::fmt_line1(deck, freq);
  const fs::path dir = fs::temp_directory_path() / ("rp_phys_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  Estimate e;
  const rp_test::InProcessRun run = rp_test::run_in_process(cfg, deck, dir);
  e.status = run.status;
  const std::string& report = run.report;
  e.vp_fe = rp_test::value_after(report, "using averages  Velocity(m/s) FE = ");
  e.atten_fe = rp_test::value_after(report, "using averages 1000/Q FE         = ");
  auto file = [&](const char* name) { return rp_test::read_file((dir / name).string()); };
  e.vp1 = rp_test::split_numbers(file("vp_anal.phiw")).numbers.at(1);
  e.inv_qp1 = rp_test::split_numbers(file("1000_over_q_anal.phiw")).numbers.at(1);
  fs::remove_all(dir);
  return e;
}

TEST(UniformSample, UpscaledVelocityAndQAgreeWithThePlaneWave) {
  struct Case {
    const char* name;
    rp::ProgramConfig cfg;
    double velocity_gap;  // largest |vp_fe / vp1 - 1| reached
  };
  const Case cases[] = {{"a_permafrost_uniform_20", rp::kColumnSweep, 0.015},
                        {"b_shaley_uniform_20_t", rp::kTripletSweep, 0.065}};
  for (const auto& c : cases) {
    const Estimate e = run_at(c.name, c.cfg, 1.0);
    ASSERT_EQ(e.status, 40) << c.name;
    EXPECT_LT(std::fabs(e.vp_fe / e.vp1 - 1.0), c.velocity_gap)
        << c.name << ": " << e.vp_fe << " vs " << e.vp1;
    EXPECT_LT(e.vp_fe, e.vp1) << c.name;  // solid 1 alone is the softer measure
    EXPECT_LT(std::fabs(e.atten_fe), 1e-9) << c.name;
    EXPECT_LT(std::fabs(e.inv_qp1), 1e-2) << c.name;
    // The quasi-static response does not depend on the frequency.
    const Estimate slow = run_at(c.name, c.cfg, 0.1);
    ASSERT_EQ(slow.status, 40) << c.name;
    EXPECT_NEAR(slow.vp_fe / e.vp_fe, 1.0, 1e-9) << c.name;
    EXPECT_NEAR(slow.inv_qp1 / e.inv_qp1, 0.1, 1e-4) << c.name;
  }
}

}  // namespace
