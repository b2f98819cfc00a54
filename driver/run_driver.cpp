#include "driver/run_driver.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>

#include "core/large_block.hpp"
#include "core/stop.hpp"
#include "core/workspace.hpp"
#include "driver/case_results.hpp"
#include "driver/input.hpp"
#include "driver/run_files.hpp"
#include "driver/run_folder.hpp"
#include "driver/stopwatch.hpp"
#include "driver/upscaling.hpp"
#include "fem/fem.hpp"
#include "rockphys/rockphys.hpp"
#include "sparse/sparse.hpp"
#include "wave/wave.hpp"

namespace rp {

namespace {

// Every array of a run, sized once for the largest grid.
struct RunState {
  explicit RunState(MapReader reader) : map(reader) {}
  // A large block: on huge pages (core/large_block.hpp).
  static void* operator new(std::size_t bytes) { return allocate_large(bytes); }
  static void operator delete(void* p, std::size_t bytes) { release_large(p, bytes); }
  InputDeck deck;
  IntCellArray matnum;
  CellArray phiw;
  MaterialCoefficients mc;
  PhaseFractions last;
  XNod xnod;
  YaleMatrix a;
  Vec1<cplx> rhs_m{kMaxUnknowns};
  Vec1<cplx> z{kMaxUnknowns};
  Vec1<std::int32_t> c{kMaxUnknowns};
  Vec1<std::int32_t> ic{kMaxUnknowns};
  WorkSpace work{kWorkSize};
  CaseResults res;
  RunFolder folder;
  RunFiles files;
  MapFile map;
  Stopwatch watch;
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
double sweep_frequency(const InputDeck& d) {
  if (d.n_freq <= 1) return d.freq;
  const double i = 0.0;
  return std::pow(10.0, std::log10(d.freq) + i * (std::log10(d.freq_max) - std::log10(d.freq)) /
                                                 static_cast<double>(d.n_freq - 1));
}

void run_case(const ProgramConfig& cfg, RunState& s, Out& con, int cycle, StageClock& clock) {
  InputDeck& d = s.deck;
  d.phi_layer(1) = cfg.case_phiw;
  d.phi_layer(2) = cfg.case_phiw;
  porosity(d.nx, d.ny, d.phi_layer, d.model, s.phiw, s.map);
  const double omega = d.freq * 6.283185307179586;

  e_modulus(con, d, s.matnum, s.phiw, omega, s.mc);
  mass_visco_coef(con, d, s.matnum, s.phiw, s.mc, s.last);
  clock.mark(&StageTimes::rock_physics);
  global_numbering(d.nx, d.ny, s.xnod);

  con.rec("  computes average density, ");
  CaseResults& r = s.res;
  r.rob_med = average_density(d, s.matnum, s.phiw);
  const double rob_med = r.rob_med;
  con.rec("average density rob_med is (kg/m**3)", rob_med);
  const double freq_sweep = sweep_frequency(d);

  con.rec("");
  con.rec("cycle=", cycle);
  con.rec("freq (Hz), omega_fix ", d.freq, omega);

  clock.mark(&StageTimes::assembly);
  veloc_aten(con, d.nx, d.ny, omega, s.mc, r.pw, &r.pw_middle);
  r.has_middle = d.nx >= 2 && d.ny >= 2;
  clock.mark(&StageTimes::plane_waves);
  zero_inertia(d.nx, d.ny, s.mc);  // the compressibility test runs without inertia
  global_sist(omega, d.nx, d.ny, d.h, s.xnod, s.mc, s.a, s.rhs_m.p());

  const int nodos = (6 * d.nx + 5) * d.ny + 5 * d.nx + 4;
  s.a.n = nodos;
  con.rec("number of unknowns nodos = ", nodos);
  clock.mark(&StageTimes::assembly);

  int flag = 0;
  int mode = 1;
  zodrv(nodos, s.a.ia.p(), s.a.ja.p(), s.a.avec.p(), s.c.p(), s.ic.p(), kWorkSize, s.work, mode,
        flag);
  if (flag != 0) {
    con.rec("FLAG=", flag);
    stop_run(9);
  }
  clock.mark(&StageTimes::ordering);
  int esp = 0;
  mode = 1;
  zndrv(nodos, s.c.p(), s.c.p(), s.ic.p(), s.a.ia.p(), s.a.ja.p(), s.a.avec.p(), s.rhs_m.p(),
        s.z.p(), kWorkSize, s.work, esp, mode, flag, LuOptions{});
  if (flag != 0) {
    con.rec("ESP=", esp);
    con.rec("FLAG=", flag);
    stop_run(99);
  }
  clock.mark(&StageTimes::factor_solve);

  const cplx* z = s.z.p();
  volume_change_estimate(con, d, s.xnod, z, rob_med, s.last, r.up);
  cell_strains_and_stress(s.files, d, s.xnod, z, s.mc, r.strain1, r.strain3, r.stress, r.up);
  averages_estimate(con, d, rob_med, r.up);
  write_result_records(s.files, d.phi_layer(1), d.freq, r.pw, r.up);
  second_volume_estimate(r.up);
  pressure_maps(s.files, d, s.xnod, z, s.mc, r.pa);
  auxiliary_records(s.files, freq_sweep, r.up);
  clock.mark(&StageTimes::post);
}

void run(const ProgramConfig& cfg, RunState& s, std::istream& deck_in, Out& con,
         std::FILE* warnings, StageClock& clock) {
  s.files.open_results(s.folder);
  s.watch.timer();
  LineReader deck_reader(deck_in, "standard input");
  deck_reader.warn_to(warnings);
  s.map.reader.warn_to(warnings);
  readata(deck_reader, con, s.deck);
  s.files.open_material_maps(s.folder);
  write_material_map(con, s.deck, s.matnum, s.files.matnum, s.files.matnum_gnu);
  clock.mark(&StageTimes::deck);

  const int case_count = 1;
  for (int cycle = 1; cycle <= case_count; ++cycle) run_case(cfg, s, con, cycle, clock);

  const double hours = s.watch.timer() / 3600.0;
  con.rec();
  con.line(" running time=" + edit_f(hours, 15, 6) + "hours");
  // A run whose results are not all finite has failed, though every record
  // was written.
  if (const auto bad = first_non_finite(s.deck, s.res))
    throw Stop{kResultNotFinite, "result error: " + *bad + "; the run's files hold it as written"};
  stop_run(kNormalEnd);
}

}  // namespace

int run_program(const ProgramConfig& cfg, std::istream& deck, Out& con, std::FILE* err,
                StageTimes* times) {
  std::unique_ptr<RunState> state;
  Stop result;
  StageClock clock(times);
  try {
    state = std::make_unique<RunState>(cfg.map_reader);
    state->folder.acquire(".");
    run(cfg, *state, deck, con, err, clock);
  } catch (const Stop& s) {
    result = s;
  } catch (const std::bad_alloc&) {
    result = Stop{kOutputErrorStatus, "cannot allocate the arrays of the run"};
  }
  // Whatever ended the run, every file is flushed and closed.
  try {
    if (state) state->files.close_all();
  } catch (const Stop& s) {
    if (!result.is_io_error()) result = s;
  }
  try {
    con.flush();
  } catch (const Stop& s) {
    if (!result.is_io_error()) result = s;
  }
  // The outputs move into place unless the input or an output failed: an
  // input error leaves the folder as it was.
  if (state && state->folder.held()) {
    try {
      if (result.is_io_error())
        state->folder.discard();
      else
        state->folder.commit(RunFiles::names());
    } catch (const Stop& s) {
      if (!result.is_io_error()) result = s;
      state->folder.discard();
    }
    state->folder.release();
  }
  clock.mark(&StageTimes::close);
  if (result.has_message() && err) std::fprintf(err, "%s\n", result.message.c_str());
  return result.status;
}

int program_main(const ProgramConfig& cfg) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  Out con;
  con.attach(stdout, "standard output");
  const int status = run_program(cfg, std::cin, con, stderr);
  if (status != kInputErrorStatus && status != kOutputErrorStatus && status != kResultNotFinite)
    std::fprintf(stderr, "STOP %d\n", status);
  std::fflush(stderr);
  return exit_code(status);
}

}  // namespace rp
