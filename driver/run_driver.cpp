// The pipeline of a run: the set-up of its arrays, then the numbered steps of
// its one case, from the porosity field to the estimates.
#include "driver/run_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/large_block.hpp"
#include "core/stop.hpp"
#include "driver/band.hpp"
#include "driver/case_results.hpp"
#include "driver/case_system.hpp"
#include "driver/distributed.hpp"
#include "driver/graded.hpp"
#include "driver/input.hpp"
#include "driver/resolution.hpp"
#include "driver/run_size.hpp"
#include "driver/run_state.hpp"
#include "driver/solver_choice.hpp"
#include "driver/upscaling.hpp"
#include "fem/fem.hpp"
#include "rockphys/rockphys.hpp"
#include "sparse/krylov.hpp"
#include "sparse/solver.hpp"
#include "wave/wave.hpp"

namespace rp {

namespace {
SparseMatrixRef matrix_of(const YaleMatrix& a) { return {a.n, a.ia.p(), a.ja.p(), a.avec.p()}; }
}  // namespace

RunWorker::RunWorker() = default;
RunWorker::~RunWorker() = default;
int RunWorker::orderings() const { return state ? state->solver.analyses() : 0; }
const BandSolve* RunWorker::band_solve() const { return state ? &state->band_solve : nullptr; }
void RunWorker::forget_band_solve() {
  if (state) state->band_solve = BandSolve{};
}

double RunWorker::bytes_used() const {
  if (!state || !state->solver.factored()) return 0.0;
  const RunState& s = *state;
  // the factors and the solver's analysis, and the arrays of the grid
  return s.solver.figures().bytes_kept + s.plan.bytes() + startup_bytes(s.deck.nx, s.deck.ny);
}

// The one place a solver's failure stops the run, as the programs always
// have: an ordering that fails prints its flag and stops with status 9; any
// later step prints the work space's excess storage and the flag and stops
// with status 99; a refused memory request is an output error saying what
// the factors need and what there is.
void stop_on_failure(const SolverStatus& st, int nx, int ny, Out& con) {
  if (st.ok()) return;
  if (st.bytes_needed > 0)
    throw Stop{kOutputErrorStatus, memory_refusal("the LU factors of the " + std::to_string(nx) +
                                                      " x " + std::to_string(ny) + " sample",
                                                  st.bytes_needed) +
                                       (st.detail.empty() ? std::string() : "; " + st.detail)};
  if (!st.detail.empty()) con.rec(st.detail);
  if (st.stage == SolverStage::ordering) {
    con.rec("FLAG=", st.flag);
    stop_run(kOrderingFailed);
  }
  con.rec("ESP=", st.excess);
  con.rec("FLAG=", st.flag);
  stop_run(kFactorizationFailed);
}

// The compressibility test's system, with inertia switched off. With
// several threads, a supernodal run whose solver does not hold the analysis
// of the pattern has it done beside the element contributions, on a copy of
// the pattern (the assembly turns the signs of ja as it goes); the solver's
// step takes it.
int assemble(RunState& s, double omega, TestKind test) {
  const InputDeck& d = s.deck;
  if (s.graded) {
    // the sub-cells' system, through the grid's plan in a band's worker
    const int gnx = s.system_nx(), gny = s.system_ny();
    zero_inertia(gnx, gny, s.mc_sub);
    if (s.keep_grid_arrays)
      global_sist_planned(omega, s.grid.sides, s.xnod, s.mc_sub, s.plan, s.a, s.rhs.p(), test);
    else
      global_sist(omega, s.grid.sides, s.xnod, s.mc_sub, s.a, s.rhs.p(), test);
    s.a.n = unknowns(gnx, gny, test);
    return s.a.n;
  }
  const SolverOptions opt = solver_options(s.choice, d.nx, d.ny);
  // --solver mumps: every rank of the job assembles its share (the stiffness
  // tests impose their side conditions on the whole system: rank 0 assembles
  // it, the solver hands it to the job)
  if (opt.method == Method::mumps && !test_info(test).plate_tests)
    return distributed_assembly(s, omega, test);
  // a band's worker assembles through the grid's plan
  if (s.keep_grid_arrays || opt.method != Method::supernodal || opt.threads < 2)
    return case_assembly(d, omega, s.xnod, s.mc, s.a, s.rhs.p(), test,
                         s.keep_grid_arrays ? &s.plan : nullptr);
  const int nodos = unknowns(d.nx, d.ny, test);
  zero_inertia(d.nx, d.ny, s.mc);
  global_pattern(d.nx, d.ny, s.xnod, s.a, s.rhs.p(), test);
  s.a.n = nodos;
  const int stored = s.a.stored();
  LargeVec<std::int32_t> ia(s.a.ia.p(), s.a.ia.p() + nodos + 2);
  LargeVec<std::int32_t> ja(static_cast<std::size_t>(stored) + 1, 0);
  const std::int32_t* col = s.a.ja.p();
  for (int p = 1; p <= stored; ++p) ja[p] = col[p] < 0 ? -col[p] : col[p];
  const SparseMatrixRef pattern{nodos, ia.data(), ja.data()};
  const SolverOptions aopt = solver_options(s.choice, d.nx, d.ny, test);
  if (s.solver.holds(pattern, aopt)) {
    global_values(omega, d.nx, d.ny, d.h, s.xnod, s.mc, s.a, s.rhs.p(), test);
    return nodos;
  }
  RunState::BesideAnalysis beside;
  std::thread analysis;
  try {
    analysis = std::thread([&] {
      try {
        beside.status = s.solver.analyse(pattern, aopt);
      } catch (...) {
        beside.error = std::current_exception();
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
  s.beside = beside;
  return nodos;
}

// The solver's analysis of the system's pattern (its ordering and symbolic
// factorization; nothing when the solver holds them for the same pattern,
// or the analysis was done beside the assembly), then, after a new analysis,
// the check that the factors fit in memory.
void analyse_system(RunState& s, Out& con, TestKind test, StageClock& clock) {
  const int gnx = s.system_nx(), gny = s.system_ny();
  SolverStatus st;
  if (s.beside) {
    const RunState::BesideAnalysis beside = *s.beside;
    s.beside.reset();
    if (beside.error) std::rethrow_exception(beside.error);
    st = beside.status;
  } else {
    st = s.solver.analyse(matrix_of(s.a), solver_options(s.system_choice(), gnx, gny, test));
  }
  clock.mark(&StageTimes::ordering);
  stop_on_failure(st, gnx, gny, con);
  if (!st.reused) check_factors_fit(gnx, gny, s.solver.method(), s.solver.figures());
}

namespace {

// Sizes the arrays for the deck's grid, once, before the case: the cell
// arrays, the connectivity table, the matrix and the solution; beyond the
// row-by-row grids the grid is first checked to fit and the solver reserves
// its work space too.
void size_run(RunState& s) {
  const int nx = s.deck.nx, ny = s.deck.ny;
  const bool larger = !row_by_row_grid(nx, ny);
  if (larger) check_grid_fits(nx, ny);
  size_case(s);
  s.res.size_for(nx, ny);
  s.z.size_for(unknowns(nx, ny));
  if (!larger) return;
  s.solver.reserve(solver_options(s.choice, nx, ny));
}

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
bool room_beside_matrix(const Solver& solver) {
  const MemoryRoom room = memory_room();
  return room.bytes < 0 || solver.figures().factor_bytes <= room.bytes;
}

// The factorization and the solve into z. The supernodal solver copies the
// matrix's values in the order it reads them: the matrix is not read again
// and goes before the factors grow (the next assembly sizes it anew), unless
// the next run assembles the same grid's matrix and the memory holds the
// factors beside it; the factorization gives the copy's pages back as it
// goes, solves on the way and keeps U only.
void factor_and_solve(RunState& s, Out& con) {
  SolverStatus st = s.solver.load(matrix_of(s.a));
  if (st.ok() && s.solver.values_copied() &&
      (!s.keep_grid_arrays || !room_beside_matrix(s.solver))) {
    s.a.ja = Vec1<std::int32_t>(0);
    s.a.avec = Vec1<cplx>(0);
  }
  if (st.ok()) st = s.solver.factor_solve(s.rhs.p(), s.z.p());
  stop_on_failure(st, s.system_nx(), s.system_ny(), con);
}

// --band --fast. A point is solved by GMRES preconditioned by the factors
// the worker kept from an earlier point of the same pattern where that is
// foreseen to cost less than factoring the point, else factored itself (its
// factors kept for the next points). A GMRES that does not reach its
// tolerance within a factorization's worth of steps, or whose check bounds
// the error of the solution above error_limit relative to its largest entry,
// gives way to the factorization as well. With --fast-always every point
// that has factors to use is tried by GMRES, whatever it costs.
constexpr double kTolerance = 1e-12;  // of the GMRES, on the relative residual
constexpr double kAlwaysSteps = 60;   // --fast-always: the most GMRES steps of a point

// GMRES steps foreseen for a point at freq on the factors at f0: with
// A(w) = K(w) + i w F, K depending on w only through the small viscous term,
// the preconditioned matrix has its eigenvalues (l + i w) / (l + i w0) on a
// disc of centre (r + 1) / 2 and radius |r - 1| / 2 (r = w / w0), so that
// each step shrinks the residual by |r - 1| / (r + 1).
double steps_foreseen(double freq, double f0) {
  const double r = freq / f0;
  const double q = std::fabs(r - 1.0) / (r + 1.0);
  if (q <= 0.0) return 1.0;
  if (q >= 1.0) return INFINITY;
  return std::ceil(std::log(kTolerance) / std::log(q));
}

// A factorization's cost in solves with its factors: its multiply-adds over
// the entries a solve reads, scaled by the rates measured at 240 x 240 (1.6e10
// multiply-adds in 2.0 s against 1.2e8 entries read in 0.2 s: the solves
// read their entries from memory at a small fraction of the dense kernels'
// rate). Counted from the analysis, not timed, so that the points a band
// solves by GMRES do not depend on the machine's load.
double factor_in_solves(const Solver& solver) {
  constexpr double kSolveRateRatio = 0.07;  // measured, see bench/README_band.md
  const SolverFigures f = solver.figures();
  const double entries = static_cast<double>(f.fill_l + f.fill_u);
  // Before a symmetric factorization the supernodal count is the
  // unsymmetric one, twice the symmetric factorization's (which these
  // systems' values allow); the smaller is taken, so that the choice is the
  // same before and after the first factorization.
  const double ops =
      solver.method() == Method::supernodal && !f.symmetric ? f.operations / 2.0 : f.operations;
  return entries > 0 ? kSolveRateRatio * ops / entries : 0.0;
}

// A map entry is a difference of the solution's entries over a cell divided
// by its side, the map's largest entry at least the mean strain, the largest
// displacement over the cells across the sample: an entry's error relative to
// the map's largest is at most twice the cells across times the solution's
// relative error, and the estimates are means of such entries. The limit
// keeps that product within half of 1e-9.
double error_limit(int nx, int ny) { return 0.5e-9 / (2.0 * std::max({nx, ny, 1})); }

void solve_fast(RunState& s, Out& con, TestKind test, StageClock& clock, double freq, bool always) {
  RunState::FastFactors& f = s.fast;
  BandSolve& out = s.band_solve;
  out = BandSolve{};
  const SparseMatrixRef a = matrix_of(s.a);
  const SolverOptions opt = solver_options(s.system_choice(), s.system_nx(), s.system_ny(), test);
  if (f.ready && f.analyses == s.solver.analyses() && s.solver.holds(a, opt)) {
    const double budget = always ? kAlwaysSteps : factor_in_solves(s.solver);
    const double foreseen = steps_foreseen(freq, f.freq) * f.step_ratio;
    if (always || foreseen + 1.0 < budget) {
      clock.mark(&StageTimes::ordering);
      KrylovOptions ko;
      ko.max_iterations = static_cast<int>(std::min(budget, kAlwaysSteps));
      ko.tolerance = kTolerance;
      const KrylovResult k = krylov_solve(a, s.solver, s.rhs.p(), s.z.p(), ko);
      f.step_ratio = std::max(0.25, k.iterations / steps_foreseen(freq, f.freq));
      if (k.converged && k.error_bound <= error_limit(s.system_nx(), s.system_ny())) {
        out = {true, true, f.freq, k.iterations, k.solves, k.residual, k.error_bound};
        return;
      }
    }
  }
  // The point's own factorization: kept whole when the next point is
  // foreseen to be solved on it, else as a band without --fast factors.
  f.ready = false;
  analyse_system(s, con, test, clock);
  const double budget = always ? kAlwaysSteps : factor_in_solves(s.solver);
  const double next = s.fast_next;
  const bool keep =
      next > 0.0 && (always || steps_foreseen(next, freq) * f.step_ratio + 1.0 < budget);
  SolverStatus st = s.solver.load(a);
  if (keep) {
    if (st.ok()) st = s.solver.factor();
    if (st.ok()) st = s.solver.solve(s.rhs.p(), s.z.p());
  } else if (st.ok()) {
    st = s.solver.factor_solve(s.rhs.p(), s.z.p());
  }
  stop_on_failure(st, s.system_nx(), s.system_ny(), con);
  f.ready = keep;
  f.freq = freq;
  f.analyses = s.solver.analyses();
  out = {true, false, freq, 0, 1, relative_residual(a, s.rhs.p(), s.z.p()), 0.0};
}

// The graded grid of the case (from the cells' diffusion lengths in
// s.delta, s.delta_long) within max_cells; rule becomes the rule it took.
// Returns whether that is coarser than the one asked for.
bool plan_grading(RunState& s, TestKind test, GradingRule& rule, double max_cells) {
  const InputDeck& d = s.deck;
  rule.refine_top = test_info(test).grade_top;
  return graded_grid_within(d.nx, d.ny, d.h, s.mc, s.delta, s.delta_long, rule, max_cells, s.grid);
}

// The coefficients of the graded grid's sub-cells and their numbering; the
// system's arrays sized for them.
void number_graded(RunState& s, TestKind test) {
  const int gnx = s.grid.sub_nx(), gny = s.grid.sub_ny();
  check_grid_fits(gnx, gny);
  graded_coefficients(s.grid, s.mc, s.mc_sub);
  s.xnod.size_for(gnx, gny);
  global_numbering(gnx, gny, s.xnod, test);
  const int n = unknowns(gnx, gny);
  s.a.size_for(n);
  s.rhs.size_exactly(n);
  s.z.size_for(n);
}

// --verify: the case solved, before the run's own grid, on a grid graded
// once more than the rule own of that grid (half the growth of the pieces);
// its estimates kept in verify.
void solve_finer(RunState& s, Out& con, double omega, const RunRequest& req, GradingRule own,
                 StageClock& clock, UpscaleResults& verify) {
  GradingRule finer = own;
  finer.ratio = 1.0 + (finer.ratio - 1.0) / 2.0;
  plan_grading(s, req.test, finer, 0.0);
  number_graded(s, req.test);
  Resolution& q = s.res.resolution;
  q.verify_nx = s.grid.sub_nx();
  q.verify_ny = s.grid.sub_ny();
  con.rec("verification grid: cells", q.verify_nx, q.verify_ny);
  assemble(s, omega, req.test);
  analyse_system(s, con, req.test, clock);
  factor_and_solve(s, con);
  const InputDeck& d = s.deck;
  CplxCellArray e1(d.nx, d.ny), e3(d.nx, d.ny), st(d.nx, d.ny);
  PressureArrays pa(d.nx, d.ny);
  upscale_graded(d, s.grid, s.xnod, s.z.p(), s.mc_sub, s.res.rob_med, s.last.s1, s.last.s3,
                 req.test, verify, e1, e3, st, pa);
}

// The errors of the run's estimates from those of the finer grid: with the
// error falling as (ratio - 1)^3 the finer grid's is an eighth of the run's,
// so the extrapolated value is finer + (finer - run) / 7 and the run's
// error 8/7 of the difference.
void verified_errors(const UpscaleResults& run, const UpscaleResults& finer, TestKind test,
                     Resolution& q) {
  struct Pair {
    EstimateKind kind;
    const Estimate *a, *b;
  };
  const Pair pairs[] = {{EstimateKind::area_change_solid1, &run.area1, &finer.area1},
                        {EstimateKind::cell_averages, &run.averages, &finer.averages},
                        {EstimateKind::plate, &run.plate, &finer.plate}};
  q.n_checks = 0;
  int error_check = 0;
  for (const Pair& p : pairs) {
    if (!yields(test, p.kind)) continue;
    if (p.kind == test_info(test).error_check) error_check = q.n_checks;
    Resolution::Verified& v = q.checks[q.n_checks++];
    v.name = estimate_info(p.kind).name;
    const cplx ma = p.a->modulus, mb = p.b->modulus;
    const cplx ext = mb + (mb - ma) / 7.0;
    v.extrapolated_re = ext.real();
    v.extrapolated_im = ext.imag();
    const double qa = ma.imag() / ma.real(), qe = ext.imag() / ext.real();
    v.inv_q_error = std::fabs(qa / qe - 1.0);
    v.modulus_error = std::fabs(ma.real() / ext.real() - 1.0);
  }
  q.verified = true;
  q.estimated_error = q.checks[error_check].inv_q_error;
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
  // The pressure diffusion length against the cell side (the slow plane
  // waves' also before the inertia is switched off).
  cell_diffusion_lengths(d.nx, d.ny, omega, s.mc, s.delta, s.delta_long);
  r.resolution = case_resolution(d.nx, d.ny, d.freq, omega, d.h, s.mc, s.delta);
  r.resolution.tolerance = req.tolerance;
  s.progress.plane_waves = true;
  clock.mark(&StageTimes::plane_waves);

  // 4b. A graded grid (--grade): the cells divided toward the lines where
  //     the properties jump, the system numbered on the sub-cells; with
  //     --verify the case is solved first on a grid graded once more.
  s.graded = req.grade;
  UpscaleResults finer;
  const bool verify = s.graded && req.verify && !r.resolution.uniform;
  try {
    if (s.graded) {
      // the run's own graded grid (coarsened to fit where it must); with
      // --verify the finer one is solved first, then this one numbered
      GradingRule used = req.grading;
      const bool limited = plan_grading(s, req.test, used, req.grade_cells);
      if (verify) {
        const GradedGrid own = s.grid;
        solve_finer(s, con, omega, req, used, clock, finer);
        s.grid = own;
      }
      number_graded(s, req.test);
      Resolution& q = r.resolution;
      q.grade_ratio = used.ratio;
      q.grade_limited = limited;
      q.graded = true;
      q.grid_nx = s.grid.sub_nx();
      q.grid_ny = s.grid.sub_ny();
      q.smallest_piece = INFINITY;
      for (int j = 1; j <= q.grid_nx; ++j)
        q.smallest_piece = std::min(q.smallest_piece, s.grid.sides.hx(j));
      for (int k = 1; k <= q.grid_ny; ++k)
        q.smallest_piece = std::min(q.smallest_piece, s.grid.sides.hy(k));
      // a grading coarsened to fit: its ratio's bound, doubled for the pieces
      // grown next to the lines
      if (!q.uniform) q.estimated_error = graded_error_bound(used) * (q.grade_limited ? 2.0 : 1.0);
    }
    const Resolution& q = r.resolution;
    if (q.graded) {
      // A graded run's report says how finely the grid resolves the case.
      con.rec("pressure diffusion length (m), in cells", q.min_diffusion_length,
              q.min_diffusion_length / q.cell_side);
      con.rec("graded grid: cells, smallest side (m)", q.grid_nx, q.grid_ny, q.smallest_piece);
      if (q.uniform)
        con.rec("uniform sample: the test is exact on any grid");
      else
        con.rec("estimated relative error of 1000/Q", q.estimated_error);
    }
    if (verify) {
      // warned after the run's own grid, once its errors are known
    } else if (req.warn_resolution && warnings && !resolved(q)) {
      std::fprintf(warnings, "%s\n", resolution_warning(q).c_str());
      std::fflush(warnings);
    }

    // 5-8 of the stiffness tests: each family of their side conditions
    //    factorized once, each test solved, the maps from the first.
    if (test_info(req.test).plate_tests) {
      solve_plate_tests(s, con, omega, req, clock);
      write_upscaling(con, s.files, d, freq_sweep, r);
      s.progress.estimates = true;
      clock.mark(&StageTimes::post);
      return;
    }

    // 5. Assembly of the compressibility test, with inertia switched off (in
    //    a matrix with room for it: the supernodal solver releases it).
    s.a.size_for(unknowns(s.system_nx(), s.system_ny()));
    const int nodos = assemble(s, omega, req.test);
    s.progress.assembled = true;
    con.rec("number of unknowns nodos = ", nodos);
    clock.mark(&StageTimes::assembly);

    // 6. The solver's analysis: ordering and symbolic factorization, unless
    //    the previous run of these arrays left them for the same pattern
    //    (which depends on the grid and the test only; the two tests' systems
    //    differ in size), then the check that the factors fit in memory.
    // 7. Factorization and solve (--band --fast: on an earlier point's
    //    factors where they serve).
    if (req.fast) {
      s.fast_next = req.fast_next;
      solve_fast(s, con, req.test, clock, d.freq, req.fast_always);
    } else {
      analyse_system(s, con, req.test, clock);
      factor_and_solve(s, con);
    }
  } catch (const Stop& e) {
    // A graded grid the memory does not hold: the message says which grid,
    // at which frequency, and what makes it smaller.
    if (!s.graded || e.status != kOutputErrorStatus || e.message.rfind("memory error", 0) != 0)
      throw;
    char what[300];
    std::snprintf(what, sizeof what,
                  "; it is the graded grid of %d x %d cells at %g Hz (tolerance %g %%): a looser "
                  "--tolerance, or --grade-cells N, makes it smaller",
                  s.grid.sub_nx(), s.grid.sub_ny(), d.freq, 100.0 * req.tolerance);
    throw Stop{e.status, e.message + what};
  }
  s.progress.solved = true;
  clock.mark(&StageTimes::factor_solve);

  // 8. Upscaling: the estimates and the maps from the solution, then their
  //    report and records.
  if (s.graded)
    upscale_graded(d, s.grid, s.xnod, s.z.p(), s.mc_sub, r.rob_med, s.last.s1, s.last.s3, req.test,
                   r.up, r.strain1, r.strain3, r.stress, r.pa);
  else
    upscale(d, s.xnod, s.z.p(), s.mc, r.rob_med, s.last.s1, s.last.s3, req.test, r.up, r.strain1,
            r.strain3, r.stress, r.pa);
  if (verify) {
    verified_errors(r.up, finer, req.test, r.resolution);
    for (int i = 0; i < r.resolution.n_checks; ++i) {
      const Resolution::Verified& v = r.resolution.checks[i];
      con.rec(std::string("verified ") + v.name + ": relative error of 1000/Q, of Re M",
              v.inv_q_error, v.modulus_error);
    }
    if (req.warn_resolution && warnings && !resolved(r.resolution)) {
      std::fprintf(warnings, "%s\n", resolution_warning(r.resolution).c_str());
      std::fflush(warnings);
    }
  }
  write_upscaling(con, s.files, d, freq_sweep, r);
  s.progress.estimates = true;
  clock.mark(&StageTimes::post);
}

}  // namespace

void run_deck(const ProgramConfig& cfg, const RunRequest& req, RunState& s, RunFolder& folder,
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

}  // namespace rp
