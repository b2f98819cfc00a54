#include "driver/run_driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/large_block.hpp"
#include "core/stop.hpp"
#include "core/workspace.hpp"
#include "driver/band.hpp"
#include "driver/case_results.hpp"
#include "driver/case_system.hpp"
#include "driver/check_mode.hpp"
#include "driver/folder_record.hpp"
#include "driver/input.hpp"
#include "driver/options.hpp"
#include "driver/resolution.hpp"
#include "driver/run_files.hpp"
#include "driver/run_folder.hpp"
#include "driver/run_size.hpp"
#include "driver/stopwatch.hpp"
#include "driver/summary.hpp"
#include "driver/upscaling.hpp"
#include "fem/fem.hpp"
#include "rockphys/rockphys.hpp"
#include "sparse/sparse.hpp"
#include "sparse/supernodal.hpp"
#include "wave/wave.hpp"

namespace rp {

// Every array of a run: the case's system (CaseSystem) and what the solver,
// the upscaling and the files need beside it. The cell arrays, the
// connectivity table and the matrix are sized from the deck once at start-up
// (size_run); the solution and ordering vectors have room for 60 x 60 cells
// when created and grow for a larger grid, and each solver sizes its own work
// space.
struct RunState : CaseSystem {
  RunState(MapReader reader, const std::string& map_dir) { map.emplace(reader, map_dir); }
  // A large block: on huge pages (core/large_block.hpp).
  static void* operator new(std::size_t bytes) { return allocate_large(bytes); }
  static void operator delete(void* p, std::size_t bytes) { release_large(p, bytes); }
  Vec1<cplx> z{kMaxUnknowns};
  Vec1<std::int32_t> c{kMaxUnknowns};
  Vec1<std::int32_t> ic{kMaxUnknowns};
  // the row-by-row solver's work space, sized when that solver runs (a
  // supernodal run never reserves it)
  WorkSpace work{1};
  CaseResults res;
  RunProgress progress;
  RunFolder folder;
  RunFiles files;
  std::optional<MapFile> map;  // made anew for each run
  InputDeck deck_as_read;      // the deck before the case sets its water porosity
  Stopwatch watch;
  // The ordering in c, ic and the symbolic factorization in work hold for a
  // matrix of kept_n unknowns and kept_nnz stored entries.
  bool structure_kept = false;
  int kept_n = 0;
  int kept_nnz = 0;
  int orderings = 0;
  // The supernodal solver (beyond 60 x 60 cells, or on request): its symbolic
  // record holds for a matrix of sn_n unknowns and sn_nnz stored entries.
  SolverChoice choice;
  bool sn_used = false;
  bool sn_kept = false;
  int sn_n = 0;
  int sn_nnz = 0;
  SnSymbolic sn_sym;
  SnNumeric sn_num;
  // sn_sym was analysed beside the assembly (with several threads) and is
  // not checked yet; what the analysis threw, passed on where it would have
  // been thrown
  bool sn_fresh = false;
  std::exception_ptr sn_error;
  // Kept for the next run of the same grid (RunWorker::keep_grid_arrays).
  bool keep_grid_arrays = false;
  AssemblyPlan plan;
};

RunWorker::RunWorker() = default;
RunWorker::~RunWorker() = default;
int RunWorker::orderings() const { return state ? state->orderings : 0; }

double RunWorker::bytes_used() const {
  if (state && state->sn_kept) {
    const RunState& s = *state;
    return sn_numeric_bytes(s.sn_sym, false) + sn_symbolic_bytes(s.sn_sym) + s.plan.bytes() +
           startup_bytes(std::max(s.deck.nx, kMaxCells), std::max(s.deck.ny, kMaxCells));
  }
  if (!state || !state->structure_kept) return 0.0;
  RunState& s = *state;
  const LuFactors f = lu_factors(s.a.n, s.work.size(), s.work);
  // The values of L and U, the pivots and working vectors, their integer
  // structure, and the arrays of the grid.
  const double factors = factor_value_bytes(f) + factor_structure_bytes(f);
  return factors + s.plan.bytes() +
         startup_bytes(std::max(s.deck.nx, kMaxCells), std::max(s.deck.ny, kMaxCells));
}

namespace {

// Sizes the arrays for the deck's grid, once, before the case: the cell
// arrays, the connectivity table and the matrix exactly; the solution and
// ordering vectors keep their room for 60 x 60 cells unless the grid is
// larger.
void size_run(RunState& s) {
  const int nx = s.deck.nx, ny = s.deck.ny;
  const bool larger = nx > kMaxCells || ny > kMaxCells;
  if (larger) check_grid_fits(nx, ny);
  size_case(s);
  s.res.size_for(nx, ny);
  if (!larger) return;
  const int n = unknowns(nx, ny);
  s.z.size_for(n);
  s.c.size_for(n);
  s.ic.size_for(n);
  s.res.size_for(nx, ny);
  // the supernodal solver allocates its own arrays, sized by its symbolic step
  s.work.resize(supernodal_run(nx, ny, s.choice) ? 1 : work_size_for(n));
}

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

// Average density of the sample, each cell with its own phase fractions.
double average_density(const InputDeck& d, const IntCellArray& matnum, const CellArray& phiw) {
  double rob_med = 0.0;
  const double cells = static_cast<double>(d.nx * d.ny);
  for (int j = 1; j <= d.nx; ++j) {
    for (int k = 1; k <= d.ny; ++k) {
      const int m = matnum(j, k);
      PhaseFractions f;
      phase_fractions(d.key_model, d.phi_a(m), d.s3(m), phiw(j, k), f);
      rob_med = rob_med + (phiw(j, k) * d.ro2(m) + f.phi1 * d.ro1(m) + f.phi3 * d.ro3(m)) / cells;
    }
  }
  return rob_med;
}

// Sweep frequency of point 0; a one-point sweep is the deck frequency itself.
// Point 0 is freq whatever freq_max is: where the formula is not a number (a
// band end at 0 Hz gives 0 times an infinite logarithm), freq is taken.
double sweep_frequency(const InputDeck& d) {
  const double f = band_frequency(d.freq, d.freq_max, d.n_freq, 0);
  return std::isfinite(f) ? f : d.freq;
}

// Whether the memory available beside the matrix holds all the arrays of the
// supernodal numeric step (those a previous run left counted again).
bool room_beside_matrix(const SnSymbolic& sym) {
  const MemoryRoom room = memory_room();
  return room.bytes < 0 || sn_numeric_bytes(sym, false) <= room.bytes;
}

// Whether the symbolic record kept from the previous run of these arrays
// serves a matrix of nodos unknowns and stored entries.
bool sn_reusable(const RunState& s, int nodos, int stored, const SnOptions& opt) {
  return s.sn_kept && s.sn_n == nodos && s.sn_nnz == stored && s.sn_sym.threads == opt.threads;
}

// The supernodal solver on the case's system: its symbolic step (unless kept
// for the same pattern), the memory check on its exact sizes, the numeric
// factorization and the solve into z. A failure stops the run as the row-by-
// row solver's does (status 99 after "ESP=" and "FLAG="), a memory shortage
// with an output error naming what is needed and what there is.
void solve_supernodal(RunState& s, Out& con, int nodos, StageClock& clock, TestKind test) {
  const InputDeck& d = s.deck;
  const int stored = s.a.stored();
  const SnOptions opt = supernodal_options(s.choice);
  // the row-by-row solver's work space is not needed
  if (s.work.size() > 1) s.work.resize(1);
  s.structure_kept = false;
  const bool fresh = s.sn_fresh;
  s.sn_fresh = false;
  const bool reuse = !fresh && sn_reusable(s, nodos, stored, opt);
  s.sn_kept = false;
  s.sn_used = true;
  auto fail = [&](int flag) {
    con.rec("ESP=", 0);
    con.rec("FLAG=", flag);
    stop_run(kFactorizationFailed);
  };
  try {
    if (!reuse) {
      ++s.orderings;
      if (fresh) {
        std::exception_ptr e = s.sn_error;
        s.sn_error = nullptr;
        if (e) std::rethrow_exception(e);
      } else {
        // the order of the grid's own dissection, when that is the ordering
        sn_analyse(nodos, s.a.ia.p(), s.a.ja.p(), supernodal_options(s.choice, d.nx, d.ny, test),
                   s.sn_sym);
      }
      clock.mark(&StageTimes::ordering);
      if (s.sn_sym.flag != 0) fail(s.sn_sym.flag);
      check_supernodal_fits(d.nx, d.ny, s.sn_sym);
    }
    // the matrix's values copied in the order the factorization reads them:
    // the matrix is not read again and goes before the factors grow (the next
    // assembly sizes it anew), unless the next run assembles the same grid's
    // matrix and the memory holds the factors beside it; the factorization
    // gives the copy's pages back as it goes
    sn_load_values(s.sn_sym, s.a.avec.p(), s.sn_num);
    if (!s.keep_grid_arrays || !room_beside_matrix(s.sn_sym)) {
      s.a.ja = Vec1<std::int32_t>(0);
      s.a.avec = Vec1<cplx>(0);
    }
    // one right-hand side: solved on the way, U kept only
    const int flag = sn_factorize_solve(s.sn_sym, opt, s.sn_num, s.rhs.p(), s.z.p());
    if (flag != 0) fail(flag);
  } catch (const std::bad_alloc&) {
    s.sn_num = SnNumeric{};
    throw Stop{kOutputErrorStatus, memory_refusal("the LU factors of the " + std::to_string(d.nx) +
                                                      " x " + std::to_string(d.ny) + " sample",
                                                  sn_numeric_bytes(s.sn_sym, false))};
  }
  s.sn_kept = true;
  s.sn_n = nodos;
  s.sn_nnz = stored;
}

// Minimum-degree ordering, unless the previous run of these arrays left the
// ordering and symbolic factorization of the same pattern (which depends on
// the grid only); then the row-by-row factorization and solve.
void solve_row_by_row(RunState& s, Out& con, int nodos, StageClock& clock) {
  const InputDeck& d = s.deck;
  if (s.work.size() != work_size_for(nodos)) s.work.resize(work_size_for(nodos));
  int flag = 0;
  int mode = 1;
  const int work_size = s.work.size();
  const int stored = s.a.stored();
  const bool reuse = s.structure_kept && s.kept_n == nodos && s.kept_nnz == stored;
  s.structure_kept = false;
  if (!reuse) {
    ++s.orderings;
    zodrv(nodos, s.a.ia.p(), s.a.ja.p(), s.a.avec.p(), s.c.p(), s.ic.p(), work_size, s.work, mode,
          flag);
    if (flag != 0) {
      con.rec("FLAG=", flag);
      stop_run(kOrderingFailed);
    }
  }
  clock.mark(&StageTimes::ordering);

  // Factorization and solve: the symbolic step first (unless kept), which
  // tells what the factors need; then the numeric factorization and solve on
  // it (the same as both in one call).
  int esp = 0;
  if (!reuse) {
    mode = 5;
    zndrv(nodos, s.c.p(), s.c.p(), s.ic.p(), s.a.ia.p(), s.a.ja.p(), s.a.avec.p(), s.rhs.p(),
          s.z.p(), work_size, s.work, esp, mode, flag, LuOptions{});
    if (flag == 0) check_factors_fit(d.nx, d.ny, lu_factors(nodos, work_size, s.work));
  }
  if (flag == 0) {
    mode = 2;
    zndrv(nodos, s.c.p(), s.c.p(), s.ic.p(), s.a.ia.p(), s.a.ja.p(), s.a.avec.p(), s.rhs.p(),
          s.z.p(), work_size, s.work, esp, mode, flag, LuOptions{});
  }
  if (flag != 0) {
    con.rec("ESP=", esp);
    con.rec("FLAG=", flag);
    stop_run(kFactorizationFailed);
  }
  s.structure_kept = true;
  s.kept_n = nodos;
  s.kept_nnz = stored;
}

// The compressibility test's system, with inertia switched off. With
// several threads, a supernodal run that needs a new analysis has it done
// beside the element contributions, on a copy of the pattern (the
// assembly turns the signs of ja as it goes); solve_supernodal takes it.
int assemble(RunState& s, double omega, TestKind test) {
  const InputDeck& d = s.deck;
  const SnOptions opt = supernodal_options(s.choice);
  // a band's worker assembles through the grid's plan
  if (s.keep_grid_arrays || !supernodal_run(d.nx, d.ny, s.choice) || opt.threads < 2)
    return case_assembly(d, omega, s.xnod, s.mc, s.a, s.rhs.p(), test,
                         s.keep_grid_arrays ? &s.plan : nullptr);
  const int nodos = unknowns(d.nx, d.ny, test);
  zero_inertia(d.nx, d.ny, s.mc);
  global_pattern(d.nx, d.ny, s.xnod, s.a, s.rhs.p(), test);
  s.a.n = nodos;
  const int stored = s.a.stored();
  if (sn_reusable(s, nodos, stored, opt)) {
    global_values(omega, d.nx, d.ny, d.h, s.xnod, s.mc, s.a, s.rhs.p(), test);
    return nodos;
  }
  LargeVec<std::int32_t> ia(s.a.ia.p(), s.a.ia.p() + nodos + 2);
  LargeVec<std::int32_t> ja(static_cast<std::size_t>(stored) + 1, 0);
  const std::int32_t* col = s.a.ja.p();
  for (int p = 1; p <= stored; ++p) ja[p] = col[p] < 0 ? -col[p] : col[p];
  const SnOptions aopt = supernodal_options(s.choice, d.nx, d.ny, test);
  s.sn_error = nullptr;
  std::thread analysis;
  try {
    analysis = std::thread([&] {
      try {
        sn_analyse(nodos, ia.data(), ja.data(), aopt, s.sn_sym);
      } catch (...) {
        s.sn_error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // no thread to be had: the analysis comes after the assembly, as with one
    global_values(omega, d.nx, d.ny, d.h, s.xnod, s.mc, s.a, s.rhs.p(), test);
    return nodos;
  }
  try {
    global_values(omega, d.nx, d.ny, d.h, s.xnod, s.mc, s.a, s.rhs.p(), test);
  } catch (...) {
    analysis.join();
    throw;
  }
  analysis.join();
  s.sn_fresh = true;
  return nodos;
}

// The run's one case: the program's water porosity at the deck frequency, in
// the test of the request.
void run_case(const ProgramConfig& cfg, const RunRequest& req, RunState& s, Out& con,
              std::FILE* warnings, StageClock& clock) {
  InputDeck& d = s.deck;
  CaseResults& r = s.res;
  r.test = req.test;

  // 1. The case: the program's water porosity in both layers, the field of
  //    the sample, the angular frequency.
  case_porosity(cfg, d, *s.map, s.phiw);
  s.progress.phiw_ready = true;
  const double omega = case_omega(d);

  // 2. Rock physics: elastic, mass and friction coefficients of every cell.
  e_modulus(con, d, s.matnum, s.phiw, omega, s.mc);
  mass_visco_coef(con, d, s.matnum, s.phiw, s.mc, s.last);
  clock.mark(&StageTimes::rock_physics);

  // 3. Numbering of the unknowns and the average density.
  global_numbering(d.nx, d.ny, s.xnod, req.test);
  con.rec("  computes average density, ");
  r.rob_med = average_density(d, s.matnum, s.phiw);
  con.rec("average density rob_med is (kg/m**3)", r.rob_med);
  const double freq_sweep = sweep_frequency(d);
  con.rec("");
  con.rec("cycle=", 1);  // the report numbers the case
  con.rec("freq (Hz), omega_fix ", d.freq, omega);
  clock.mark(&StageTimes::assembly);

  // 4. Plane waves of every cell, while the mass coefficients are still set.
  veloc_aten(con, d.nx, d.ny, omega, s.mc, r.pw, &r.pw_middle);
  r.has_middle = d.nx >= 2 && d.ny >= 2;
  // The pressure diffusion length against the cell side, from the slow
  // waves of every cell (also before the inertia is switched off).
  r.resolution = diffusion_resolution(d.nx, d.ny, d.freq, omega, d.h, s.mc);
  if (req.warn_resolution && warnings && !resolved(r.resolution)) {
    std::fprintf(warnings, "%s\n", resolution_warning(r.resolution).c_str());
    std::fflush(warnings);
  }
  s.progress.plane_waves = true;
  clock.mark(&StageTimes::plane_waves);

  // 5. Assembly of the compressibility test, with inertia switched off (in
  //    a matrix with room for it: the supernodal solver releases it).
  s.a.size_for(unknowns(d.nx, d.ny));
  const int nodos = assemble(s, omega, req.test);
  s.progress.assembled = true;
  con.rec("number of unknowns nodos = ", nodos);
  clock.mark(&StageTimes::assembly);

  // 6. Minimum-degree ordering, unless the previous run of these arrays left
  //    the ordering and symbolic factorization of the same pattern (which
  //    depends on the grid and the test only; the two tests' systems differ
  //    in size).
  if (supernodal_run(d.nx, d.ny, s.choice)) {
    solve_supernodal(s, con, nodos, clock, req.test);
  } else {
    s.sn_kept = false;
    s.sn_used = false;
    solve_row_by_row(s, con, nodos, clock);
  }
  s.progress.solved = true;
  clock.mark(&StageTimes::factor_solve);

  // 8. Upscaling: the estimates and the maps from the solution, then their
  //    report and records.
  upscale(d, s.xnod, s.z.p(), s.mc, r.rob_med, s.last.s1, s.last.s3, req.test, r.up, r.strain1,
          r.strain3, r.stress, r.pa);
  write_upscaling(con, s.files, d, freq_sweep, r);
  s.progress.estimates = true;
  clock.mark(&StageTimes::post);
}

// The run: set-up, the case, the processor time and the ending.
void run(const ProgramConfig& cfg, const RunRequest& req, RunState& s, RunFolder& folder,
         LineReader& deck_reader, Out& con, std::FILE* warnings, StageClock& clock) {
  s.files.open_results(folder);
  s.watch.timer();
  deck_reader.warn_to(warnings);
  s.map->reader.warn_to(warnings);
  readata(deck_reader, con, s.deck);
  s.deck_as_read = s.deck;
  s.progress.deck_read = true;
  size_run(s);
  s.files.open_material_maps(folder);
  write_material_map(con, s.deck, s.matnum, s.files.matnum, s.files.matnum_gnu);
  clock.mark(&StageTimes::deck);

  run_case(cfg, req, s, con, warnings, clock);

  const double hours = s.watch.timer() / 3600.0;
  con.rec();
  con.line(" running time=" + edit_f(hours, 15, 6) + "hours");
  // A run whose results are not all finite has failed, though every record
  // was written.
  if (const auto bad = first_non_finite(s.deck, s.res))
    throw Stop{kResultNotFinite, "result error: " + *bad + "; the run's files hold it as written"};
  stop_run(kNormalEnd);
}

// The summary of a run that ended with result.
SummaryInput summary_of(const ProgramConfig& cfg, const RunRequest& req, const Stop& result,
                        RunState* s, const StageTimes& times, const std::string& deck_sha,
                        const std::vector<ReadWarning>& warnings) {
  SummaryInput in;
  in.warnings = &warnings;
  in.cfg = &cfg;
  in.test = req.test;
  in.status = result.status;
  in.message = result.message;
  in.times = times;
  in.deck_input = {req.deck_name, deck_sha};
  if (!s) return in;
  in.progress = s->progress;
  in.deck = &s->deck_as_read;
  in.phiw = &s->phiw;
  in.res = &s->res;
  if (s->progress.assembled) {
    in.unknowns = s->a.n;
    in.stored = s->a.stored();
  }
  if (s->progress.solved && s->sn_used) {
    in.fill_l = s->sn_sym.l_entries;  // L's diagonal counted once, in L
    in.fill_u = s->sn_sym.u_entries - s->a.n;
  } else if (s->progress.solved) {
    const LuFactors f = lu_factors(s->a.n, s->work.size(), s->work);
    in.fill_l = static_cast<long long>(f.nl) + f.n;  // L holds the pivots on its diagonal
    in.fill_u = f.nu;                                // U has a unit diagonal, not stored
  }
  if (s->map->opened) {
    in.map_read = true;
    in.map_input = {s->map->path, file_sha256(s->map->open_path)};
  }
  return in;
}

}  // namespace

int run_program(const ProgramConfig& cfg, std::istream& deck, Out& con, std::FILE* err,
                StageTimes* times) {
  RunRequest req;
  req.deck = &deck;
  return run_program(cfg, req, con, err, times);
}

int run_program(const ProgramConfig& cfg, const RunRequest& req, Out& con, std::FILE* err,
                StageTimes* times) {
  RunWorker worker;
  return run_program(cfg, req, con, err, times, worker);
}

void RunOutcome::fail(const Stop& s) {
  if (!ending.is_io_error()) ending = s;
}

namespace {

// One step of closing a run: a failure it reports goes to the outcome.
template <class Step>
void closing_step(RunOutcome& out, Step&& step) {
  try {
    step();
  } catch (const Stop& s) {
    out.fail(s);
  }
}

}  // namespace

RunOutcome run_with_outcome(const ProgramConfig& cfg, const RunRequest& req, Out& con,
                            std::FILE* err, StageTimes* times, RunWorker& worker) {
  std::unique_ptr<RunState>& state = worker.state;
  RunOutcome out;
  StageTimes own_times;
  // The folder's own summary, unless --summary names another file.
  const bool folder_summary = req.folder_record && req.summary_path.empty();
  if (!times && (!req.summary_path.empty() || folder_summary)) times = &own_times;
  StageClock clock(times);
  // The bytes of the deck read, for the summary and the folder's copy.
  Sha256 deck_hash;
  std::string deck_text;
  std::istream null_deck(nullptr);
  LineReader deck_reader(req.deck ? *req.deck : null_deck, req.deck_name);
  if (!req.summary_path.empty() || req.folder_record)
    deck_reader.observe([&](std::string_view b) {
      deck_hash.add(b);
      if (req.folder_record) deck_text.append(b);
    });
  // Every warning printed, for the summary.
  std::vector<ReadWarning> warnings;
  deck_reader.keep_warnings(&warnings);
  try {
    if (!req.deck)
      input_error("input error: cannot open the deck file " + req.deck_name + ": " +
                  req.deck_error);
    if (state) {
      // The arrays of an earlier run: what tells a run's progress and the
      // map file start anew.
      state->progress = RunProgress{};
      state->map.emplace(cfg.map_reader, req.map_dir);
    } else {
      state = std::make_unique<RunState>(cfg.map_reader, req.map_dir);
    }
    state->map->reader.keep_warnings(&warnings);
    state->choice = req.solver;
    state->keep_grid_arrays = worker.keep_grid_arrays;
    if (!req.folder) state->folder.acquire(req.dir);
    run(cfg, req, *state, req.folder ? *req.folder : state->folder, deck_reader, con, err, clock);
  } catch (const Stop& s) {
    out.ending = s;
  } catch (const std::bad_alloc&) {
    // what the grid's arrays need, and what the memory (or the address-space
    // limit) allows
    const bool sized = state && state->progress.deck_read;
    const int nx = sized ? state->deck.nx : 1;
    const int ny = sized ? state->deck.ny : 1;
    out.ending = Stop{kOutputErrorStatus,
                      memory_refusal("cannot allocate the arrays of the run: those of a " +
                                         std::to_string(nx) + " x " + std::to_string(ny) + " grid",
                                     startup_bytes(nx, ny))};
  }

  // Whatever ended the run, every file is flushed and closed.
  closing_step(out, [&] {
    if (state) state->files.close_all();
  });
  closing_step(out, [&] { con.flush(); });
  const std::string deck_sha = req.deck ? deck_hash.hex() : std::string();
  auto summary = [&] {
    return summary_json(summary_of(cfg, req, out.ending, state.get(), times ? *times : own_times,
                                   deck_sha, warnings));
  };
  // The folder the run holds itself (not the caller's).
  RunFolder* own = !req.folder && state && state->folder.held() ? &state->folder : nullptr;
  // The folder's record of the run, moved into place with the results.
  std::vector<std::string> names = RunFiles::names();
  if (req.folder_record && own && !out.ending.is_io_error()) {
    names.insert(names.end(), {"deck", "summary.json"});
    closing_step(out, [&] {
      write_folder_deck(*req.deck, req.deck_is_file, deck_text, *own);
      if (folder_summary) write_file_atomically(own->temp_path("summary.json"), summary());
    });
  }
  // The outputs move into place unless the input or an output failed: an
  // input error leaves the folder as it was.
  if (own) {
    closing_step(out, [&] {
      if (out.ending.is_io_error()) {
        own->discard();
        return;
      }
      try {
        own->commit(names);
      } catch (const Stop&) {
        own->discard();
        throw;
      }
      out.committed = true;
    });
    own->release();
  }
  clock.mark(&StageTimes::close);
  if (!req.summary_path.empty())
    closing_step(out, [&] {
      write_file_atomically(req.summary_path, summary());
      out.summary_written = true;
    });
  if (out.ending.has_message() && err) std::fprintf(err, "%s\n", out.ending.message.c_str());
  return out;
}

int run_program(const ProgramConfig& cfg, const RunRequest& req, Out& con, std::FILE* err,
                StageTimes* times, RunWorker& worker) {
  return run_with_outcome(cfg, req, con, err, times, worker).ending.status;
}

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
  if (opt.deck_path.empty() && ::isatty(0))
    std::fprintf(stderr,
                 "%s: reading the deck from the terminal (end it with Ctrl-D; --help for the "
                 "options)\n",
                 cfg.name);

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Out con;
  con.attach(stdout, "standard output");

  RunRequest req;
  std::ifstream deck_file;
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
  if (opt.check) return run_check(cfg, req, opt.dir, opt.band, stdout, stderr);
  int status = 0;
  if (!opt.dir.empty()) {
    // The run folder, created if missing: the map file is read and the
    // results are written there. It goes down by its physical path, the
    // name it has in messages.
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
      return exit_code(kOutputErrorStatus);
    }
    const fs::path physical = fs::canonical(opt.dir, ec);
    req.dir = ec ? opt.dir : physical.string();
    req.map_dir = req.dir;
  }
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
