// End-to-end runs of the three programs on the example cases, in scratch
// folders: exit status, console report and every output file against the
// reference values.
//
// Tolerances (relative unless stated), as the reference's own rounding
// analysis suggests:
// - rock-physics report and stop records: 1e-12 (values agree to a few ulps);
// - finite-element values and maps: 1e-9, a complex value by its modulus, a
//   map entry relative to the largest entry of its map; gradient map 1e-8;
// - plane-wave values (the accurate solution of each cell's dispersion
//   problem): velocities 1e-9; 1000/Q 1e-6, absolute 1e-9 below 1e-3, with Q
//   and the attenuations through their 1000/Q;
// - 1000/Q of the averages estimate of uniform decks is rounding noise around
//   zero (|value| < 1e-6): absolute 1e-9;
// - five-digit "(g15.5)" result records: 1e-4 (one unit in the last digit).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "support/cases.hpp"
#include "support/compare.hpp"

namespace fs = std::filesystem;
using rp_test::lines_of;
using rp_test::read_file;
using rp_test::same_number;
using rp_test::split_numbers;

namespace {

struct RunResult {
  int exit_code = -1;
  std::string out, err;
  fs::path dir;
};

// Runs a case's program on its deck in a fresh scratch folder.
RunResult run_case(const std::string& name) {
  const fs::path src = fs::path(rp_test::cases_dir()) / name;
  const std::string program = lines_of(read_file((src / "program").string())).at(0);
  RunResult r;
  r.dir = fs::temp_directory_path() / ("rp_e2e_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(r.dir);
  fs::create_directories(r.dir / "run");
  for (const char* map : {"porosity.frac", "phiw_binary_patchy.dat"})
    if (fs::exists(src / map)) fs::copy_file(src / map, r.dir / "run" / map);
  std::string cmd = "cd '";
  cmd += (r.dir / "run").string();
  cmd += "' && '";
  cmd += std::string(RP_BINARY_DIR) + "/apps/" + program;
  cmd += "' < '";
  cmd += (src / "deck").string();
  cmd += "' > '";
  cmd += (r.dir / "stdout").string();
  cmd += "' 2> '";
  cmd += (r.dir / "stderr").string();
  cmd += "'";
  const int rc = std::system(cmd.c_str());
  r.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file((r.dir / "stdout").string());
  r.err = read_file((r.dir / "stderr").string());
  return r;
}

// Tolerance rule of one console line: relative tolerance and absolute floor.
struct Tol {
  double rel;
  double abs = 0.0;
  bool skip = false;
};

// A plane-wave record of the console: " vp1 = " v "m/s" " atp1 = " at
// "1000/qp1 " 1000/Q (or the shear form without "m/s"), or " Q1 = " Q. Its
// numbers are compared by the plane-wave tolerances; false for other records.
bool compare_plane_wave(const std::string& got, const std::string& want, std::size_t record) {
  const bool wave = want.rfind(" vp", 0) == 0 || want.rfind(" vs", 0) == 0;
  const bool q = want.rfind("  Q", 0) == 0;
  if (!wave && !q) return false;
  constexpr double kAtten = 54.57505014459279;  // attenuation per unit of |Im s / Re s|
  const auto g = rp_test::split_number_tokens(got).numbers;
  const auto w = rp_test::split_number_tokens(want).numbers;
  EXPECT_EQ(g.size(), w.size()) << "record " << record;
  if (g.size() != w.size() || w.size() != (wave ? 3u : 1u)) return true;
  const std::string where =
      "record " + std::to_string(record) + "\n got: " + got + "\nwant: " + want;
  if (q) {
    EXPECT_TRUE(rp_test::same_inv_q(1000.0 / g[0], 1000.0 / w[0])) << where;
    return true;
  }
  EXPECT_TRUE(rp_test::same_velocity(g[0], w[0])) << where;
  EXPECT_TRUE(rp_test::same_inv_q(g[1] / kAtten * 1000.0, w[1] / kAtten * 1000.0)) << where;
  EXPECT_TRUE(rp_test::same_inv_q(g[2], w[2])) << where;
  return true;
}

Tol console_tol(const std::vector<std::string>& want, std::size_t i, bool after_solve) {
  const std::string& l = want[i];
  auto has = [&](const char* s) { return l.find(s) != std::string::npos; };
  if (has("running time=")) return {0, 0, true};
  if (has("using averages 1000/Q FE")) return {1e-8, 1e-9};
  // A real or imaginary part on its own record: tolerance from the modulus of the pair.
  const bool re = has("Re(");
  const bool im = has("Im(");
  if (re || im) {
    const auto a = split_numbers(want[re ? i : i - 1]).numbers;
    const auto b = split_numbers(want[re ? i + 1 : i]).numbers;
    const double mod = std::hypot(a.back(), b.back());
    return {0, 1e-9 * mod};
  }
  return {after_solve ? 1e-9 : 1e-12};
}

void compare_console(const std::string& got_text, const std::string& want_text) {
  const auto got = lines_of(got_text);
  const auto want = lines_of(want_text);
  ASSERT_EQ(got.size(), want.size()) << "console records";
  bool after_solve = false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].find("number of unknowns") != std::string::npos) after_solve = true;
    const auto g = split_numbers(got[i]);
    const auto w = split_numbers(want[i]);
    ASSERT_EQ(g.skeleton, w.skeleton)
        << "record " << i + 1 << "\n got: " << got[i] << "\nwant: " << want[i];
    ASSERT_EQ(g.numbers.size(), w.numbers.size());
    if (compare_plane_wave(got[i], want[i], i + 1)) continue;
    const Tol t = console_tol(want, i, after_solve);
    if (t.skip) continue;
    const bool pair = w.numbers.size() == 2 && (want[i].find("deltavol") != std::string::npos ||
                                                want[i].find(" av_st") != std::string::npos);
    if (pair) {
      const double d = std::hypot(g.numbers[0] - w.numbers[0], g.numbers[1] - w.numbers[1]);
      EXPECT_LE(d, 1e-9 * std::hypot(w.numbers[0], w.numbers[1])) << "record " << i + 1;
      continue;
    }
    if (want[i].find("using averages Q FE") != std::string::npos) {
      // Q of a near-zero 1000/Q: compare 1000/Q.
      EXPECT_TRUE(same_number(1000.0 / g.numbers[0], 1000.0 / w.numbers[0], 1e-8, 1e-9))
          << "record " << i + 1 << "\n got: " << got[i] << "\nwant: " << want[i];
      continue;
    }
    for (std::size_t n = 0; n < w.numbers.size(); ++n)
      EXPECT_TRUE(same_number(g.numbers[n], w.numbers[n], t.rel, t.abs))
          << "record " << i + 1 << " item " << n << "\n got: " << got[i] << "\nwant: " << want[i];
  }
}

// A map file: records "j k value" in the reference order, values relative to
// the largest entry of the map.
void compare_map(const std::string& file, const std::string& got_text, const std::string& want_text,
                 double tol) {
  const auto got = lines_of(got_text);
  const auto want = lines_of(want_text);
  ASSERT_EQ(got.size(), want.size()) << file;
  double largest = 0.0;
  for (const auto& l : want) largest = std::max(largest, std::fabs(split_numbers(l).numbers.at(2)));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto g = split_numbers(got[i]).numbers;
    const auto w = split_numbers(want[i]).numbers;
    ASSERT_EQ(g.size(), 3u) << file << " record " << i + 1;
    EXPECT_EQ(g[0], w[0]) << file << " record " << i + 1;
    EXPECT_EQ(g[1], w[1]) << file << " record " << i + 1;
    EXPECT_TRUE(same_number(g[2], w[2], tol, tol * largest))
        << file << " record " << i + 1 << ": " << got[i] << " vs " << want[i];
  }
}

// A one-record result file: same layout, numbers within the tolerances given.
void compare_record(const std::string& file, const std::string& got_text,
                    const std::string& want_text, std::vector<Tol> tols) {
  const auto got = lines_of(got_text);
  const auto want = lines_of(want_text);
  ASSERT_EQ(got.size(), 1u) << file;
  ASSERT_EQ(want.size(), 1u) << file;
  const auto g = split_numbers(got[0]);
  const auto w = split_numbers(want[0]);
  ASSERT_EQ(g.numbers.size(), w.numbers.size()) << file;
  for (std::size_t n = 0; n < w.numbers.size(); ++n)
    EXPECT_TRUE(same_number(g.numbers[n], w.numbers[n], tols.at(n).rel, tols.at(n).abs))
        << file << ": " << got[0] << " vs " << want[0];
  // Explicit-format records keep their columns.
  if (want[0].find("    ") != std::string::npos && got[0] != want[0]) {
    EXPECT_EQ(got[0].size(), want[0].size()) << file << ": " << got[0] << " vs " << want[0];
  }
}

class CompleteRun : public ::testing::TestWithParam<std::string> {};

TEST_P(CompleteRun, ReportAndEveryFileMatchTheReference) {
  const std::string name = GetParam();
  const fs::path src = fs::path(rp_test::cases_dir()) / name;
  const RunResult r = run_case(name);
  EXPECT_EQ(r.exit_code, 40) << r.err;
  EXPECT_EQ(r.err, "STOP 40\n");
  compare_console(r.out, read_file((src / "expected_stdout.txt").string()));

  // Exactly the sixteen files of a run, plus the map file it read.
  std::set<std::string> left, expected_names;
  for (const auto& e : fs::directory_iterator(r.dir / "run")) left.insert(e.path().filename());
  for (const auto& e : fs::directory_iterator(src / "expected_files"))
    expected_names.insert(e.path().filename());
  for (const char* map : {"porosity.frac", "phiw_binary_patchy.dat"})
    if (fs::exists(src / map)) expected_names.insert(map);
  EXPECT_EQ(left, expected_names);

  auto got = [&](const char* f) { return read_file((r.dir / "run" / f).string()); };
  auto want = [&](const char* f) { return read_file((src / "expected_files" / f).string()); };
  for (const char* f : {"matnum_p33", "matnum_p33_gnu"}) EXPECT_EQ(got(f), want(f)) << f;
  for (const char* f :
       {"real_strain1_map", "imag_strain1_map", "real_strain3_map", "imag_strain3_map",
        "real_stress_map", "imag_stress_map", "mod_pressure_p33_ice"})
    compare_map(f, got(f), want(f), 1e-9);
  compare_map("mod_grad_pressure_p33_ice", got("mod_grad_pressure_p33_ice"),
              want("mod_grad_pressure_p33_ice"), 1e-8);
  compare_record("vp_anal.phiw", got("vp_anal.phiw"), want("vp_anal.phiw"), {{0}, {1e-9}});
  compare_record("vp_eq.phiw", got("vp_eq.phiw"), want("vp_eq.phiw"), {{0}, {1e-4}});
  compare_record("1000_over_q_eq.phiw", got("1000_over_q_eq.phiw"), want("1000_over_q_eq.phiw"),
                 {{0}, {1e-4, 1e-9}});
  compare_record("1000_over_q_anal.phiw", got("1000_over_q_anal.phiw"),
                 want("1000_over_q_anal.phiw"), {{0}, {1e-4, 1e-9}});
  compare_record("fort.54", got("fort.54"), want("fort.54"), {{0}, {1e-4}});
  compare_record("fort.18", got("fort.18"), want("fort.18"), {{0}, {1e-9}, {1e-9}});
}

INSTANTIATE_TEST_SUITE_P(Cases, CompleteRun, ::testing::ValuesIn(rp_test::all_complete_cases()),
                         [](const auto& info) { return info.param; });

class FailingRun : public ::testing::TestWithParam<std::string> {};

TEST_P(FailingRun, StopsWithItsStatusAfterItsRecords) {
  const std::string name = GetParam();
  const fs::path src = fs::path(rp_test::cases_dir()) / name;
  const auto exp = rp_test::expected(name);
  const RunResult r = run_case(name);
  if (exp["status"].is_string()) {
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 40);
    EXPECT_FALSE(r.err.empty());
  } else {
    const int status = exp["status"].get<int>();
    EXPECT_EQ(r.exit_code, status % 256);
    EXPECT_EQ(rp_test::without_warnings(r.err), "STOP " + std::to_string(status) + "\n");
  }
  compare_console(r.out, read_file((src / "expected_stdout.txt").string()));
  // A stop leaves the twelve files of start-up; an input error leaves none.
  const bool input_error = r.exit_code == 1;
  EXPECT_EQ(fs::exists(r.dir / "run" / "vp_anal.phiw"), !input_error);
  EXPECT_EQ(fs::exists(r.dir / "run" / "imag_stress_map"), !input_error);
  EXPECT_FALSE(fs::exists(r.dir / "run" / "fort.54"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingRun,
                         ::testing::Values("fail_11_equal", "fail_12345", "fail_45678_no_ice",
                                           "fail_99999_permafrost", "input_short_deck"),
                         [](const auto& info) { return info.param; });

}  // namespace
