// The process shell of the three programs: the options, the run folder,
// standard input and output, and "STOP n" on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/stop.hpp"
#include "driver/band.hpp"
#include "driver/check_mode.hpp"
#include "driver/distributed.hpp"
#include "driver/options.hpp"
#include "driver/run_driver.hpp"
#include "driver/summary.hpp"
#include "sparse/mumps.hpp"

namespace rp {

namespace {

namespace fs = std::filesystem;

// An absolute form of a path given relative to the starting folder.
std::string absolute_path(const std::string& p) {
  std::error_code ec;
  const fs::path a = fs::absolute(p, ec);
  return ec ? p : a.string();
}

// Whether folder dir can be entered and its files reached; errno says why
// not.
bool can_enter(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::access(dir.c_str(), X_OK) == 0;
}

// The request of a run from the options: the deck (standard input, or the
// file of --deck opened into deck_file), the test, the folder's record, the
// solver and the summary's path.
RunRequest request_of(const RunOptions& opt, std::ifstream& deck_file) {
  RunRequest req;
  req.deck = &std::cin;
  req.test = opt.test;
  req.warn_resolution = opt.test_given;
  if (!opt.dir.empty() && !opt.band) {
    // A run folder keeps the deck and the summary of its run.
    req.folder_record = true;
    struct stat st {};
    req.deck_is_file = opt.deck_path.empty() ? ::fstat(0, &st) == 0 && S_ISREG(st.st_mode)
                                             : fs::is_regular_file(opt.deck_path);
  }
  req.solver = opt.solver;
  req.grade = opt.grade;
  req.verify = opt.verify;
  req.fast = opt.fast;
  req.fast_always = opt.fast_always;
  req.grade_cells = opt.grade_cells;
  req.tolerance = opt.tolerance;
  req.angle_step = opt.angle_step;
  // a graded grid whose bound is the tolerance asked for
  if (opt.tolerance_given) {
    req.grading.ratio = ratio_for_tolerance(opt.tolerance);
    req.grading.corner_fraction = corner_for_tolerance(opt.tolerance);
  }
  if (!opt.summary_path.empty()) req.summary_path = absolute_path(opt.summary_path);
  // --summary naming the run folder's summary.json is the folder's own.
  if (req.folder_record && !req.summary_path.empty() &&
      fs::path(req.summary_path).lexically_normal() ==
          (fs::path(absolute_path(opt.dir)) / "summary.json").lexically_normal())
    req.summary_path.clear();
  if (!opt.deck_path.empty()) {
    req.deck_name = opt.deck_path;
    deck_file.open(opt.deck_path, std::ios::binary);
    if (deck_file && fs::is_directory(opt.deck_path)) {
      deck_file.close();
      errno = EISDIR;
    }
    req.deck = deck_file.is_open() ? &deck_file : nullptr;
    if (!req.deck) req.deck_error = std::strerror(errno);
  }
  return req;
}

// The run folder, created if missing: the map file is read and the results
// are written there; it goes down by its physical path, the name it has in
// messages. False after the message (and the summary, when one is asked for)
// of a folder that cannot be used.
bool enter_run_folder(const ProgramConfig& cfg, const RunOptions& opt, RunRequest& req) {
  std::error_code ec;
  fs::create_directories(opt.dir, ec);
  if (ec || !can_enter(opt.dir)) {
    const std::string msg = "output error: cannot use the run folder " + opt.dir + ": " +
                            (ec ? ec.message() : std::string(std::strerror(errno)));
    std::fprintf(stderr, "%s\n", msg.c_str());
    if (!req.summary_path.empty()) {
      SummaryInput in;
      in.cfg = &cfg;
      in.test = opt.test;
      in.status = kOutputErrorStatus;
      in.message = msg;
      in.deck_input = {req.deck_name, {}};
      try {
        write_file_atomically(req.summary_path, summary_json(in));
      } catch (const Stop&) {
      }
    }
    return false;
  }
  const fs::path physical = fs::canonical(opt.dir, ec);
  req.dir = ec ? opt.dir : physical.string();
  req.map_dir = req.dir;
  return true;
}

}  // namespace

void write_stop_line(int status, std::FILE* err) {
  if (status != kInputErrorStatus && status != kOutputErrorStatus && status != kResultNotFinite)
    std::fprintf(err, "STOP %d\n", status);
}

int program_main(const ProgramConfig& cfg, int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  RunOptions opt;
  std::string error;
  switch (parse_args(args, opt, error)) {
    case ArgsAction::help: std::fputs(help_text(cfg).c_str(), stdout); return 0;
    case ArgsAction::version: std::printf("%s %s\n", cfg.name, program_version()); return 0;
    case ArgsAction::error:
      std::fprintf(stderr, "%s: %s\n%s", cfg.name, error.c_str(), usage_text(cfg).c_str());
      return 1;
    case ArgsAction::run: break;
  }
  if (opt.solver.mumps_options_given && !opt.solver.mumps) {
    std::fprintf(stderr, "%s: --solver-option needs --solver mumps\n%s", cfg.name,
                 usage_text(cfg).c_str());
    return 1;
  }
  // --solver mumps: the ranks of the MPI job. Rank 0 goes on as a run does;
  // the others serve the solver until rank 0 ends the job.
  struct JobEnd {
    ~JobEnd() { mumps_finish(); }
  } job_end;
  if (opt.solver.mumps) {
    std::string why;
    if (!mumps_built() || !mumps_start(&argc, &argv, why)) {
      if (why.empty())
        why =
            "--solver mumps needs the MPI build (MPI and Debian's libmumps-dev found by CMake; "
            "see docs/cluster.md)";
      std::fprintf(stderr, "%s: %s\n", cfg.name, why.c_str());
      return mumps_built() ? exit_code(kOutputErrorStatus) : 1;
    }
    install_share_assembly();
    if (mumps_rank() != 0) {
      mumps_serve();
      return 0;
    }
  }
  if (opt.deck_path.empty() && ::isatty(0))
    std::fprintf(stderr,
                 "%s: reading the deck from the terminal (end it with Ctrl-D; --help for the "
                 "options)\n",
                 cfg.name);

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Out con;
  con.attach(stdout, "standard output");

  std::ifstream deck_file;
  RunRequest req = request_of(opt, deck_file);
  if (opt.check) return run_check(cfg, req, opt.dir, opt.band, stdout, stderr);
  if (!opt.dir.empty() && !enter_run_folder(cfg, opt, req)) return exit_code(kOutputErrorStatus);
  int status = 0;
  if (opt.band) {
    status = run_band(cfg, req, stderr, opt.jobs);
  } else {
    status = run_program(cfg, req, con, stderr);
    write_stop_line(status, stderr);
  }
  std::fflush(stderr);
  return exit_status(status, opt);
}

}  // namespace rp
