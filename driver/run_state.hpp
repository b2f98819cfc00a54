// The arrays and solver of a run, shared by the pipeline of the run's case
// (run_driver.cpp) and its ending (run_ending.cpp); not part of the driver's
// interface.
#pragma once

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "core/large_block.hpp"
#include "core/readers.hpp"
#include "driver/case_results.hpp"
#include "driver/case_system.hpp"
#include "driver/plate_tests.hpp"
#include "driver/run_driver.hpp"
#include "driver/run_files.hpp"
#include "driver/run_folder.hpp"
#include "driver/stopwatch.hpp"
#include "driver/summary.hpp"
#include "fem/fem.hpp"
#include "fem/grading.hpp"
#include "sparse/solver.hpp"

namespace rp {

// Every array of a run: the case's system (CaseSystem) and what the solver,
// the upscaling and the files need beside it. The cell arrays, the
// connectivity table and the matrix are sized from the deck once at start-up
// (size_run), the solution with them; the solver sizes its own arrays.
struct RunState : CaseSystem {
  RunState(MapReader reader, const std::string& map_dir) { map.emplace(reader, map_dir); }
  // A large block: on huge pages (core/large_block.hpp).
  static void* operator new(std::size_t bytes) { return allocate_large(bytes); }
  static void operator delete(void* p, std::size_t bytes) { release_large(p, bytes); }
  Vec1<cplx> z{0};
  CaseResults res;
  RunProgress progress;
  RunFolder folder;
  RunFiles files;
  std::optional<MapFile> map;  // made anew for each run
  InputDeck deck_as_read;      // the deck before the case sets its water porosity
  Stopwatch watch;
  SolverChoice choice;
  // The case's solver; it keeps its analysis (and its arrays) for the next
  // run of these arrays on the same pattern.
  Solver solver;
  // The analysis done beside the assembly (with several threads), waiting to
  // be taken by the solver's step: its status, or what it threw.
  struct BesideAnalysis {
    SolverStatus status;
    std::exception_ptr error;
  };
  std::optional<BesideAnalysis> beside;
  // A --fast band's factors: those of the point at freq, kept (L and U) for
  // the GMRES of the next points while the solver holds no other analysis;
  // the ratio of the GMRES steps its last point took to those foreseen; how
  // the last run solved.
  struct FastFactors {
    bool ready = false;
    double freq = 0;
    int analyses = -1;
    double step_ratio = 1.0;
  } fast;
  BandSolve band_solve;
  double fast_next = 0;  // the frequency of the worker's next point (RunRequest::fast_next)
  // Kept for the next run of the same grid (RunWorker::keep_grid_arrays).
  bool keep_grid_arrays = false;
  AssemblyPlan plan;
  PlateScratch plate_scratch;  // the stiffness tests' values and conditions
  // A graded run (RunRequest::grade): its grid, the coefficients of its
  // sub-cells, the diffusion lengths it was graded with; the system (xnod,
  // a, rhs, z) is the sub-cells'.
  bool graded = false;
  GradedGrid grid;
  MaterialCoefficients mc_sub{0, 0};
  CellArray delta{0, 0}, delta_long{0, 0};
  int system_nx() const { return graded ? grid.sub_nx() : deck.nx; }
  int system_ny() const { return graded ? grid.sub_ny() : deck.ny; }
  // The solver's choice for the system: a graded grid is ordered by its own
  // dissection unless minimum degree is asked for.
  SolverChoice system_choice() const {
    SolverChoice c = choice;
    if (graded && c.ordering == SolverChoice::Ordering::automatic)
      c.ordering = SolverChoice::Ordering::nested_dissection;
    return c;
  }
};

// Adds the wall-clock time since the previous mark to one stage.
class StageClock {
 public:
  explicit StageClock(StageTimes* t) : t_(t), last_(std::chrono::steady_clock::now()) {}
  void mark(double StageTimes::*stage) {
    if (!t_) return;
    const auto now = std::chrono::steady_clock::now();
    t_->*stage += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  StageTimes* t_;
  std::chrono::steady_clock::time_point last_;
};

// Steps of the case's pipeline (run_driver.cpp) that the stiffness tests
// (stiffness_run.cpp) take too: the assembly of the test's system (returns
// its unknowns), the solver's analysis of its pattern with the check that the
// factors fit, and the one place a solver's status becomes a stop.
int assemble(RunState& s, double omega, TestKind test);
void analyse_system(RunState& s, Out& con, TestKind test, StageClock& clock);
void stop_on_failure(const SolverStatus& st, int nx, int ny, Out& con);

// The stiffness tests of the case (test_info(test).plate_tests): the sealed
// system assembled once, each family's conditions imposed on it and
// factorized once, each test solved, its average stress kept in
// s.res.stiffness; the maps are those of the first test solved. Then the
// qP and qSV waves at every angle_step degrees where C is complete.
void solve_plate_tests(RunState& s, Out& con, double omega, const RunRequest& req,
                       StageClock& clock);

// The run of one deck in the arrays of s: the result files opened in folder,
// the deck read and echoed, the arrays sized, the case, the processor time
// and the check of the results; ends with the Stop of its status (40 after a
// complete run).
void run_deck(const ProgramConfig& cfg, const RunRequest& req, RunState& s, RunFolder& folder,
              LineReader& deck_reader, Out& con, std::FILE* warnings, StageClock& clock);

}  // namespace rp
