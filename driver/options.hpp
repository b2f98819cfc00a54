// Command-line options of the three programs. Without arguments a program
// reads the deck on standard input and runs in the working directory.
#pragma once

#include <string>
#include <vector>

#include "driver/solver_choice.hpp"
#include "fem/numbering.hpp"

namespace rp {

struct ProgramConfig;

struct RunOptions {
  std::string deck_path;                // --deck FILE: the deck from FILE instead of standard input
  std::string dir;                      // --dir DIR: run in DIR (created if missing)
  std::string summary_path;             // --summary FILE: JSON summary of the run
  bool band = false;                    // --band: every point of the deck's frequency band
  int jobs = 0;                         // --jobs N: workers of the band (0: chosen from the memory)
  bool fast = false;                    // --fast: with --band, points solved on neighbours' factors
  bool fast_always = false;             // --fast-always: --fast by GMRES whatever it costs
  TestKind test = TestKind::specified;  // --test bonded|specified
  bool test_given = false;              // --test was given
  bool check = false;       // --check: read the deck and the map, print them as JSON, run nothing
  SolverChoice solver;      // --ordering md|nd, --threads N
  bool grade = false;       // --grade: a graded grid toward the interfaces
  double tolerance = 0.01;  // --tolerance T: the largest estimated error of 1000/Q accepted
  bool tolerance_given = false;
  bool verify = false;      // --verify: with --grade, the error from a second grid graded finer
  double grade_cells = 0;   // --grade-cells N: the most cells of the graded grid (0: no limit)
  bool exit_zero = false;   // --exit-zero: a complete run (every point of a band) exits 0
  double angle_step = 5.0;  // --angle-step D: the stiffness tests' waves every D degrees
};

// The most workers --jobs asks for.
inline constexpr int kMaxJobs = 1024;

enum class ArgsAction { run, help, version, error };

// Reads the arguments (without the program name). On error, `error` says why.
ArgsAction parse_args(const std::vector<std::string>& args, RunOptions& opt, std::string& error);

// The usage lines, and the whole --help text of a program.
std::string usage_text(const ProgramConfig& cfg);
std::string help_text(const ProgramConfig& cfg);

// The exit code of a run that ended with `status`: the status modulo 256,
// except that a complete run exits 0 with --exit-zero.
int exit_status(int status, const RunOptions& opt);

// The version of the build (PEP 440, from "git describe" when built from a checkout).
const char* program_version();

}  // namespace rp
