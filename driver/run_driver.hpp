// The run driver shared by the three programs.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/solver_choice.hpp"
#include "fem/grading.hpp"
#include "fem/numbering.hpp"

namespace rp {

class RunFolder;

// What distinguishes the three programs.
enum class MapReader { column, triplet };
struct ProgramConfig {
  const char* name;      // program name, for messages and the summary
  double case_phiw;      // case water porosity
  MapReader map_reader;  // porosity-map reader
};

inline constexpr ProgramConfig kColumnSweep{"column_sweep", 0.28, MapReader::column};
inline constexpr ProgramConfig kColumnSweepB{"column_sweep_b", 0.2, MapReader::column};
inline constexpr ProgramConfig kTripletSweep{"triplet_sweep", 0.2, MapReader::triplet};
inline constexpr ProgramConfig kPrograms[] = {kColumnSweep, kColumnSweepB, kTripletSweep};

// The porosity-map file a reader reads in the run folder, and its layout.
constexpr const char* map_file_name(MapReader r) {
  return r == MapReader::column ? "porosity.frac" : "phiw_binary_patchy.dat";
}
constexpr const char* map_layout_name(MapReader r) {
  return r == MapReader::column ? "column" : "triplet";
}

// Wall-clock seconds spent in each stage of a run (filled on request, for
// benchmarks).
struct StageTimes {
  double deck = 0;          // files opened, deck read, material map written
  double rock_physics = 0;  // porosity field, elastic, mass and friction coefficients
  double plane_waves = 0;
  double assembly = 0;      // numbering, average density, assembly
  double ordering = 0;      // the solver's analysis: ordering and symbolic factorization
  double factor_solve = 0;  // numeric factorization with the solve
  double post = 0;          // upscaling, maps and result records
  double close = 0;         // flushing and closing the files
};

// What a run reads and where its summary goes.
struct RunRequest {
  std::istream* deck = nullptr;              // null: the deck file could not be opened
  std::string deck_name = "standard input";  // for messages and the summary
  std::string deck_error;                    // why the deck file could not be opened
  std::string summary_path;                  // empty: no summary
  std::string dir = ".";                     // run folder of the results
  std::string map_dir = ".";                 // folder the map file is read in
  TestKind test = TestKind::specified;       // the compressibility test
  bool warn_resolution = false;              // name on the warnings stream a frequency whose
                                             // pressure diffusion length is below two cells
  // The run folder's own record of the run: its deck ("deck", the bytes read,
  // and the rest of the source when it is a file: deck_is_file) and, unless
  // summary_path names another file, its summary ("summary.json"), moved
  // into place with the results.
  bool folder_record = false;
  bool deck_is_file = false;
  // A folder the caller holds (acquired): the run writes its outputs into the
  // folder's temporary subfolder and leaves the final moves to the caller.
  RunFolder* folder = nullptr;
  SolverChoice solver;  // --ordering, --threads
  // --grade: the system on a graded grid, refined toward the grid lines
  // where the cell properties jump (fem/grading.hpp); the maps and estimates
  // stay those of the deck's cells.
  bool grade = false;
  GradingRule grading;      // how the graded grid is made (refine_top set by the test)
  double tolerance = 0.01;  // the largest estimated error of 1000/Q of a resolved run
  bool verify = false;      // --verify: the error of a graded run from a second, finer grid
  double grade_cells = 0;   // --grade-cells N: the most cells of the graded grid (0: no limit)
  double angle_step = 5.0;  // --angle-step D: the stiffness tests' waves every D degrees
  // --band --fast: the system solved by GMRES on the factors the worker kept
  // from an earlier point where they serve (RunWorker::band_solve).
  bool fast = false;
  bool fast_always = false;  // --fast-always: by GMRES wherever factors serve, whatever it costs
  double fast_next = 0;      // --fast: the frequency of the worker's next point (0: none)
};

// How the last run of a --fast band's worker solved its system.
struct BandSolve {
  bool solved = false;        // the run got as far as a solution
  bool krylov = false;        // by GMRES on the factors of expansion_freq; else factored itself
  double expansion_freq = 0;  // Hz: the frequency whose factors served
  int iterations = 0;         // GMRES steps
  int solves = 0;             // solves with the factors
  double residual = 0;        // |b - A z|_2 / |b|_2 of the solution
  double error_bound = 0;     // bound on |z - A^-1 b|_inf / |z|_inf (krylov only)
};

struct RunState;

// The arrays of the runs one thread makes one after another, allocated by the
// first of them and kept. A run on the same grid and test as the previous
// complete factorization reuses its ordering and symbolic factorization (the
// pattern of the matrix depends on the grid and the test only) and factors
// numerically only.
struct RunWorker {
  RunWorker();
  ~RunWorker();
  RunWorker(const RunWorker&) = delete;
  RunWorker& operator=(const RunWorker&) = delete;
  std::unique_ptr<RunState> state;
  // The runs are the points of a band, all on one grid: what depends on the
  // grid alone is kept for the next run as well, the matrix's storage (which
  // the supernodal solver otherwise gives back, when the memory has room for
  // it beside the factors) and the assembly's plan (AssemblyPlan).
  bool keep_grid_arrays = false;
  // Orderings (each with its symbolic factorization) done by the runs.
  int orderings() const;
  // Bytes the arrays, the assembly's plan and the factors of the last run
  // touched (0 before a factorization).
  double bytes_used() const;
  // How the last run solved (a --fast band's point); null before any run.
  // forget_band_solve before a run, so that a run that stops before its
  // solve leaves none.
  const BandSolve* band_solve() const;
  void forget_band_solve();
};

// How a run ended: its status and message, and what it put in place.
struct RunOutcome {
  Stop ending;                   // status 40 (kNormalEnd) after a complete run
  bool committed = false;        // the outputs were moved into the run folder
  bool summary_written = false;  // the summary file (RunRequest::summary_path) was written
  // A failure while the run is closed becomes the ending, unless an input or
  // output error already is: the first of those is the one reported.
  void fail(const Stop& s);
};

// One batch run in the working folder: deck from `deck`, console report to
// `con`. Returns the stop status (40 after a complete run); the run's files
// are flushed and closed whatever the status, and moved into place unless
// the input or an output failed. Warnings and the messages of input, output
// and result errors are written to `err`.
int run_program(const ProgramConfig& cfg, std::istream& deck, Out& con, std::FILE* err,
                StageTimes* times = nullptr);
// The same, with a deck source, the run and map folders and a summary.
int run_program(const ProgramConfig& cfg, const RunRequest& req, Out& con, std::FILE* err,
                StageTimes* times = nullptr);
// The same on the arrays of worker.
int run_program(const ProgramConfig& cfg, const RunRequest& req, Out& con, std::FILE* err,
                StageTimes* times, RunWorker& worker);
// The same, with its outcome.
RunOutcome run_with_outcome(const ProgramConfig& cfg, const RunRequest& req, Out& con,
                            std::FILE* err, StageTimes* times, RunWorker& worker);

// "STOP n" on err after a run that ended with status, unless the status is
// an input, output or result error (their messages say it).
void write_stop_line(int status, std::FILE* err);

// Program entry used by the three executables: the options, standard input
// and output, "STOP n" on standard error; returns the exit code.
int program_main(const ProgramConfig& cfg, int argc, char** argv);

}  // namespace rp
