// Whole-run benchmark of the largest grids: for each deck, the real program's
// wall and processor time and peak memory, the time of each stage inside a
// run, the factorization split into symbolic / numeric / solve on the same
// assembled system, its fill and multiply-add count, and UMFPACK on the same
// matrix. Then this core's peak rate of complex multiply-adds.
//
//   bench_run --apps DIR [--apps-before DIR] [--reps N] [--z-save DIR | --z-check DIR]
//             --case NAME PROGRAM DECK MAPDIR|- [--case ...]
//
// Every time is the median of N runs (default 5). --apps-before times the
// programs of an earlier build too, after the current ones. --z-save writes the
// solution z and the factors of each case's system to DIR/NAME.z,
// --z-check compares them byte for byte with such a file (exit status 3 on a
// difference).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_process.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/workspace.hpp"
#include "driver/case_system.hpp"
#include "driver/input.hpp"
#include "driver/run_driver.hpp"
#include "fem/fem.hpp"
#include "rockphys/rockphys.hpp"
#include "sparse/sparse.hpp"

#ifdef RP_HAVE_UMFPACK
#include <umfpack.h>
#endif

namespace fs = std::filesystem;
using rp::cplx;
using rp_bench::ChildRun;
using rp_bench::Clock;
using rp_bench::run_program_child;
using rp_bench::seconds_since;

namespace {

struct Case {
  std::string name, program, deck, maps;  // maps: folder with the map files, or empty
};

// Takes the vector by value, so sorting leaves the caller's order alone. An even count averages
// the two middle values, v[1] and v[2] of four. The vector must not be empty; callers ensure this
// because main keeps reps at 1 or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Median wall time of reps calls of f, in seconds.
double median_time(int reps, const std::function<void()>& f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    f();
    t.push_back(seconds_since(t0));
  }
  return median(t);
}

// Exit status 2 marks a failed benchmark, apart from the 3 that main returns for differing
// factors. Being noreturn, it lets config_of end without a return value.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_run: %s\n", what.c_str());
  std::exit(2);
}

// A fresh working folder holding the case's map files.
std::string fresh_dir(const std::string& base, const Case& c) {
  const std::string dir = base + "/" + c.name;
  // Everything an earlier run left in the folder goes, so each caller starts from the map files
  // alone.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A map file that is absent from the maps folder is skipped here without a message; the program
  // under test has to cope with its absence.
  if (!c.maps.empty())
    for (const char* m : {"porosity.frac", "phiw_binary_patchy.dat"})
      if (fs::exists(c.maps + "/" + m))
        fs::copy_file(c.maps + "/" + m, dir + "/" + m, fs::copy_options::overwrite_existing);
  return dir;
}

// The name must match exactly. The same string is also the file name of the executable in
// time_program, so the child and the in-process run use the same program.
rp::ProgramConfig config_of(const std::string& program) {
  if (program == "column_sweep") return rp::kColumnSweep;
  if (program == "column_sweep_b") return rp::kColumnSweepB;
  if (program == "triplet_sweep") return rp::kTripletSweep;
  die("unknown program " + program);
}

// ---- the assembled system of a deck, built as a run builds it --------------

struct System {
  // a and rhs below point into this object, so cs has to stay declared before them: members are
  // initialized in order of declaration.
  std::unique_ptr<rp::CaseSystem> cs = std::make_unique<rp::CaseSystem>();
  rp::YaleMatrix* a = &cs->a;
  rp::Vec1<cplx>& rhs = cs->rhs;
  int n = 0;
};

// The run's own assembly of the deck's case, in the deck's folder (map files).
void build_system(const Case& c, const std::string& dir, System& s) {
  const rp::ProgramConfig cfg = config_of(c.program);
  try {
    std::ifstream in(c.deck);
    rp::LineReader reader(in, c.deck);
    rp::Out con;
    con.capture();
    rp::assemble_case(cfg, reader, con, *s.cs, rp::TestKind::specified, dir);
    s.n = s.cs->a.n;
  } catch (const rp::Stop& st) {
    // A Stop thrown during assembly ends the whole benchmark, since later steps have no system to
    // work on.
    die("building the system of " + c.name + " stopped with status " + std::to_string(st.status));
  }
}

// 64-bit FNV-1a of a byte range (printed beside z to tell factors apart).
std::uint64_t fnv(const void* p, std::size_t bytes, std::uint64_t h = 1469598103934665603ull) {
  // Passing the hash of one range as h for the next gives the hash of the two ranges joined, which
  // is how the factors are hashed as one. The product wraps modulo 2^64.
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// ---- peak rate of complex multiply-adds x = x - l*u on one core ------------

// Best of five timings of the factorization kernel's multiply-add on operands
// in registers, in 1e9 per second; 0 for a level the processor lacks.
double peak_rate(int level) {
  // The check comes before the kernel call, so instructions the processor lacks are not executed.
  if (level > rp::lu_widest_kernel_level()) return 0.0;
  const long passes = 100'000'000;
  double best = 0;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = Clock::now();
    const double madds = rp::lu_kernel_peak(level, passes);
    best = std::max(best, madds / seconds_since(t0) / 1e9);
  }
  return best;
}

// ---- one case ---------------------------------------------------------------

struct Result {
  Case c;
  ChildRun whole;   // medians; maxrss: largest
  ChildRun before;  // the same, for the programs of an earlier build (--apps-before)
  rp::StageTimes st;
  // Times in this struct are in seconds and are scaled to milliseconds only when printed.
  int n = 0, stored = 0;
  // Entries of L and U without the pivots, which are kept apart in dinv.
  long nl = 0, nu = 0;
  double madds = 0;
  double t_order = 0, t_sym = 0, t_num = 0, t_solve = 0, t_lu1 = 0;
  double t_num_level[4] = {0, 0, 0, 0};  // mode 2 at each kernel level
  rp::LuStats stats;                     // of one mode 2 at the default level
  // z_same_levels starts true because each level is and-ed into it; z_same_modes is assigned in
  // one comparison.
  bool z_same_modes = false, z_same_levels = true;
  std::uint64_t z_hash = 0, factor_hash = 0;
  double p_sym = 0, p_num = 0, p_solve = 0;
  long p_l = 0, p_u = 0;
  // Set only when UMFPACK is compiled in; main uses it to decide whether the p_ values are
  // printed.
  bool have_peer = false;
};

// 1. The real program, reps times. Run before anything large is allocated
// here: a child starts as a copy of this process, and its peak resident size
// counts that copy until the program is loaded.
void time_program(const Case& c, const std::string& apps, const std::string& scratch, int reps,
                  ChildRun& whole) {
  const std::string dir = fresh_dir(scratch, c);
  const std::string exe = apps + "/" + c.program;
  std::vector<double> wall, cpu;
  for (int r = 0; r < reps; ++r) {
    const ChildRun run = run_program_child(exe, c.deck, dir);
    // Status 40 is the one accepted end of a run; any other aborts the benchmark, so a failed run
    // never enters a median.
    if (run.status != 40)
      die(c.name + ": " + exe + " ended with status " + std::to_string(run.status));
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    // Memory keeps the largest value rather than a median, so whole must come in with a zero or an
    // earlier maximum.
    whole.maxrss_kb = std::max(whole.maxrss_kb, run.maxrss_kb);
  }
  whole.wall = median(wall);
  whole.cpu = median(cpu);
}

void time_case(const Case& c, const std::string& scratch, int reps, const std::string& z_save,
               const std::string& z_check, Result& res, bool& z_bad) {
  // Clears what the child runs wrote, so the in-process runs start from the same folder contents
  // as they did.
  const std::string dir = fresh_dir(scratch, c);

  // 2. The same run in this process, with the time of each stage.
  {
    const rp::ProgramConfig cfg = config_of(c.program);
    std::vector<rp::StageTimes> ts;
    for (int r = 0; r < reps; ++r) {
      rp::StageTimes t;
      // The deck is opened anew in each repetition because a run consumes the stream.
      std::ifstream deck(c.deck);
      rp::RunRequest req;
      req.deck = &deck;
      req.dir = req.map_dir = dir;
      rp::Out con;
      // The run's console text goes to a file in the case folder, which keeps it out of the table
      // printed on stdout.
      con.open((fs::path(dir) / "stdout_inprocess.txt").string());
      const int status = rp::run_program(cfg, req, con, stderr, &t);
      if (status != 40)
        die(c.name + ": in-process run ended with status " + std::to_string(status));
      ts.push_back(t);
    }
    // Takes the median of one stage across the runs, each stage on its own, so the medians need
    // not add up to a run's total. Two stages timed (1, 9), (2, 1) and (9, 2) give 2 and 2, though
    // the totals are 10, 3 and 11.
    auto med = [&](double rp::StageTimes::*m) {
      std::vector<double> v;
      for (const auto& t : ts) v.push_back(t.*m);
      return median(v);
    };
    for (auto m :
         {&rp::StageTimes::deck, &rp::StageTimes::rock_physics, &rp::StageTimes::plane_waves,
          &rp::StageTimes::assembly, &rp::StageTimes::ordering, &rp::StageTimes::factor_solve,
          &rp::StageTimes::post, &rp::StageTimes::close})
      res.st.*m = med(m);
  }

  // 3. The solver on the assembled system.
  System s;
  build_system(c, dir, s);
  const int n = s.n;
  res.n = n;
  res.stored = s.a->stored();
  // Being static, the workspace is created on the first call and shared by all cases. That call
  // comes after main has finished every child run, so it does not add to their peak memory.
  static rp::WorkSpace ws(rp::kWorkSize);
  rp::Vec1<std::int32_t> cc(rp::kMaxUnknowns), ic(rp::kMaxUnknowns);
  rp::Vec1<cplx> z1(rp::kMaxUnknowns), z2(rp::kMaxUnknowns), z3(rp::kMaxUnknowns);
  int flag = 0, esp = 0;
  // Reads the flag left by the latest solver call, so after a timing loop it reports on the last
  // repetition.
  auto need = [&](const char* what) {
    if (flag != 0) die(c.name + ": " + what + " failed, flag " + std::to_string(flag));
  };
  // The ordering comes first because every factorization below reads cc and ic.
  res.t_order = median_time(reps, [&] {
    rp::zodrv(n, s.a->ia.p(), s.a->ja.p(), s.a->avec.p(), cc.p(), ic.p(), rp::kWorkSize, ws, 1,
              flag);
  });
  need("ordering");
  // One call of the solver driver in the given mode. cc is passed twice, as row order and as
  // column order, so rows and columns are permuted alike. ws carries the factorization from one
  // call to the next.
  auto lu = [&](int mode, rp::Vec1<cplx>& z, const rp::LuOptions& options = rp::LuOptions{}) {
    rp::zndrv(n, cc.p(), cc.p(), ic.p(), s.a->ia.p(), s.a->ja.p(), s.a->avec.p(), s.rhs.p(), z.p(),
              rp::kWorkSize, ws, esp, mode, flag, options);
  };
  // The modes depend on this order. Mode 1 does everything in one call; mode 5 then leaves the
  // symbolic structure in ws, mode 2 fills in the numbers and solves, and mode 3 only solves with
  // the factors mode 2 left behind.
  res.t_lu1 = median_time(reps, [&] { lu(1, z1); });
  need("factorization (mode 1)");
  res.t_sym = median_time(reps, [&] { lu(5, z2); });
  need("symbolic factorization");
  res.t_num = median_time(reps, [&] { lu(2, z2); });
  need("numeric factorization");
  res.t_solve = median_time(reps, [&] { lu(3, z3); });
  const std::size_t zbytes = static_cast<std::size_t>(n) * sizeof(cplx);
  // The arrays are 1-based, hence the + 1. Comparing bytes is stricter than comparing numbers: 0.0
  // and -0.0 count as different.
  res.z_same_modes = std::memcmp(z1.p() + 1, z2.p() + 1, zbytes) == 0 &&
                     std::memcmp(z1.p() + 1, z3.p() + 1, zbytes) == 0;
  // mode 2 at every kernel level, the plain row-by-row loop (level 0) included
  const int level_in_use = rp::lu_kernel_level(rp::LuOptions{});
  // t_num_level has four slots, so the widest level may not exceed 3.
  for (int level = 0; level <= rp::lu_widest_kernel_level(); ++level) {
    rp::LuOptions at_level;
    at_level.kernel_level = level;
    // The level in use is not run again: its time is t_num, and its z was already compared for
    // z_same_modes. Level 0 gets three repetitions whatever reps is.
    res.t_num_level[level] = level == level_in_use
                                 ? res.t_num
                                 : median_time(level == 0 ? 3 : reps, [&] { lu(2, z2, at_level); });
    need("numeric factorization");
    res.z_same_levels = res.z_same_levels && std::memcmp(z1.p() + 1, z2.p() + 1, zbytes) == 0;
  }
  rp::LuOptions counted;
  // The counters are gathered in a run of their own, so counting does not enter the measured
  // times.
  counted.stats = &res.stats;
  lu(2, z2, counted);  // the factors of the default level again, for the hashes below

  // f refers to data inside ws, so it describes the latest factorization and another call of lu
  // would change what it shows.
  const rp::LuFactors f = rp::lu_factors(n, rp::kWorkSize, ws);
  res.nl = f.nl;
  res.nu = f.nu;
  {
    // Each entry of L in row k subtracts a multiple of the U row named by its column, costing one
    // multiply-add per entry of that row. A full 3 x 3 system has U rows of 2, 1 and 0 entries:
    // row 2 costs 2, row 3 costs 2 + 1, in all 5. The solves add nl + nu = 6, giving 11. The sum
    // is a double so large fills do not overflow.
    double m = 0;
    for (int k = 1; k <= n; ++k)
      for (int j = f.lrow[k]; j < f.lrow[k + 1]; ++j)
        m += f.urow[f.lcol[j] + 1] - f.urow[f.lcol[j]];
    res.madds = m + static_cast<double>(res.nl + res.nu);  // + forward and back solve
  }
  const std::size_t lbytes = static_cast<std::size_t>(f.nl) * sizeof(cplx);
  const std::size_t dbytes = static_cast<std::size_t>(n) * sizeof(cplx);
  const std::size_t ubytes = static_cast<std::size_t>(f.nu) * sizeof(cplx);
  res.z_hash = fnv(z1.p() + 1, zbytes);
  // The innermost call runs first, so the order is L, pivots, U, the same as in factor_bytes.
  res.factor_hash = fnv(f.uval + 1, ubytes, fnv(f.dinv + 1, dbytes, fnv(f.lval + 1, lbytes)));
  // z, then lval, dinv and uval, as raw bytes
  auto factor_bytes = [&] {
    std::string b(reinterpret_cast<const char*>(z1.p() + 1), zbytes);
    b.append(reinterpret_cast<const char*>(f.lval + 1), lbytes);
    b.append(reinterpret_cast<const char*>(f.dinv + 1), dbytes);
    b.append(reinterpret_cast<const char*>(f.uval + 1), ubytes);
    return b;
  };
  if (!z_save.empty()) {
    fs::create_directories(z_save);
    // This f hides the factors' f only inside this block; factor_bytes was defined before it and
    // still reads the factors.
    std::ofstream f(z_save + "/" + c.name + ".z", std::ios::binary);
    const std::string b = factor_bytes();
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
    if (!f) die("cannot write " + z_save + "/" + c.name + ".z");
  }
  if (!z_check.empty()) {
    std::ifstream f(z_check + "/" + c.name + ".z", std::ios::binary);
    if (!f) die("cannot read " + z_check + "/" + c.name + ".z");
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a string.
    const std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Strings of different length also compare unequal, so a change in fill counts as a difference
    // even before any value does.
    if (saved != factor_bytes()) {
      std::fprintf(stderr, "bench_run: %s: z or the factors DIFFER from %s\n", c.name.c_str(),
                   z_check.c_str());
      // Only ever set, never cleared, so one differing case decides the exit status while the
      // remaining cases are still measured.
      z_bad = true;
    } else {
      std::fprintf(stderr, "bench_run: %s: z, L, U and the pivots identical to %s (%zu bytes)\n",
                   c.name.c_str(), z_check.c_str(), saved.size());
    }
  }

#ifdef RP_HAVE_UMFPACK
  // 4. UMFPACK on the same matrix: compressed columns, 0-based.
  res.have_peer = true;
  const rp::YaleMatrix& a = *s.a;
  const int nnz = a.stored();
  // ap gets one slot more than there are columns, so that ap[k] to ap[k + 1] bounds column k, the
  // last one included.
  std::vector<int> ap(static_cast<std::size_t>(n) + 1, 0), ai(static_cast<std::size_t>(nnz));
  // Real and imaginary parts alternate. UMFPACK takes this packed form when the separate pointer
  // for the imaginary parts is null, as in the calls below.
  std::vector<double> ax(2 * static_cast<std::size_t>(nnz));
  // The 1-based column number puts each count one slot past its 0-based column, ready for the
  // running sum. Columns with 2, 1 and 3 entries give 0, 2, 1, 3, which the sum turns into the
  // starts 0, 2, 3, 6.
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia(i); j < a.ia(i + 1); ++j) ++ap[static_cast<std::size_t>(a.ja(j))];
  for (int k = 0; k < n; ++k)
    ap[static_cast<std::size_t>(k) + 1] += ap[static_cast<std::size_t>(k)];
  // A second copy of the column starts serves as write positions, so ap itself stays intact.
  std::vector<int> next(ap.begin(), ap.end() - 1);
  // Rows are walked in ascending order, so the row indices within each column come out ascending,
  // as UMFPACK requires.
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia(i); j < a.ia(i + 1); ++j) {
      const int p = next[static_cast<std::size_t>(a.ja(j) - 1)]++;
      ai[static_cast<std::size_t>(p)] = i - 1;
      ax[2 * static_cast<std::size_t>(p)] = a.avec(j).real();
      ax[2 * static_cast<std::size_t>(p) + 1] = a.avec(j).imag();
    }
  std::vector<double> b(2 * static_cast<std::size_t>(n)), x(b.size());
  for (int i = 1; i <= n; ++i) {
    b[2 * static_cast<std::size_t>(i - 1)] = s.rhs(i).real();
    b[2 * static_cast<std::size_t>(i - 1) + 1] = s.rhs(i).imag();
  }
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  umfpack_zi_defaults(control);
  control[UMFPACK_IRSTEP] = 0;  // a plain solve, no iterative refinement
  void* sym = nullptr;
  void* num = nullptr;
  res.p_sym = median_time(reps, [&] {
    // Each call creates a new object, so the one from the previous repetition is freed first; on
    // the first pass there is none. The last object survives the loop because the numeric phase
    // needs it.
    if (sym) umfpack_zi_free_symbolic(&sym);
    if (umfpack_zi_symbolic(n, n, ap.data(), ai.data(), ax.data(), nullptr, &sym, control, info) !=
        UMFPACK_OK)
      die("UMFPACK symbolic failed");
  });
  res.p_num = median_time(reps, [&] {
    // As for the symbolic object, only the last one is kept, for the solve and the fill counts.
    if (num) umfpack_zi_free_numeric(&num);
    if (umfpack_zi_numeric(ap.data(), ai.data(), ax.data(), nullptr, sym, &num, control, info) !=
        UMFPACK_OK)
      die("UMFPACK numeric failed");
  });
  // Solves with A itself from the last numeric object. The null after x and the one after b select
  // the packed complex form.
  res.p_solve = median_time(reps, [&] {
    umfpack_zi_solve(UMFPACK_A, ap.data(), ai.data(), ax.data(), nullptr, x.data(), nullptr,
                     b.data(), nullptr, num, control, info);
  });
  int lnz = 0, unz = 0, nr = 0, ncol = 0, nzd = 0;
  umfpack_zi_get_lunz(&lnz, &unz, &nr, &ncol, &nzd, num);
  // UMFPACK counts the diagonal in both L and U. Taking n off each makes them comparable with nl
  // and nu.
  res.p_l = lnz - n;
  res.p_u = unz - n;
  umfpack_zi_free_numeric(&num);
  umfpack_zi_free_symbolic(&sym);
#endif
}

std::string blas_in_use() {
  // Linux lists the files mapped into this process here, so the result is the library really
  // loaded at run time, not the one named when linking.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto p = line.find("libblas.so");
    const auto q = line.find("libopenblas");
    // The first match wins, and the text from the first slash on is the library's path.
    if (p != std::string::npos || q != std::string::npos) return line.substr(line.find('/'));
  }
  return "(none loaded)";
}

}  // namespace

int main(int argc, char** argv) {
  std::string apps, apps_before, z_save, z_check;
  // A --reps value below 1, or one that is not a number, is raised to 1 below, so each median has
  // at least one value.
  int reps = 5;
  std::vector<Case> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--apps" && i + 1 < argc)
      apps = argv[++i];
    else if (a == "--apps-before" && i + 1 < argc)
      apps_before = argv[++i];
    else if (a == "--reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--z-save" && i + 1 < argc)
      z_save = argv[++i];
    else if (a == "--z-check" && i + 1 < argc)
      z_check = argv[++i];
    else if (a == "--case" && i + 4 < argc) {
      // Paths are made absolute because the programs run with a folder of their own. A map folder
      // of "-" becomes an empty string, which fresh_dir takes as no maps.
      Case c{argv[i + 1], argv[i + 2], fs::absolute(argv[i + 3]).string(),
             std::string(argv[i + 4]) == "-" ? "" : fs::absolute(argv[i + 4]).string()};
      cases.push_back(c);
      // Skips the four values; the loop's own ++i then moves on. With --case at 3, the values are
      // 4 to 7 and the next option is read at 8.
      i += 4;
    } else {
      die("usage: bench_run --apps DIR [--apps-before DIR] [--reps N] [--z-save DIR | --z-check "
          "DIR] "
          "--case NAME PROGRAM DECK MAPDIR|- ...");
    }
  }
  if (apps.empty() || cases.empty()) die("need --apps and at least one --case");
  apps = fs::absolute(apps).string();
  if (!apps_before.empty()) apps_before = fs::absolute(apps_before).string();
  // The process number in the name keeps two benchmarks running at once out of each other's
  // folders.
  const std::string scratch =
      fs::temp_directory_path().string() + "/bench_run." + std::to_string(getpid());

  std::vector<Result> results(cases.size());
  std::vector<std::vector<ChildRun>> runs_now(cases.size()), runs_before(cases.size());
  bool z_bad = false;
  // All child runs of all cases finish before the loop that calls time_case, because that one
  // allocates the large workspace in this process.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::fprintf(stderr, "bench_run: %s, the program ...\n", cases[i].name.c_str());
    results[i].c = cases[i];
    // each build's runs one after the other (a run that follows a run of
    // another program meets the memory that program has just given back,
    // which costs system time here)
    for (int r = 0; r < reps; ++r) {
      ChildRun now;
      // Called with one repetition, so its medians are that single run's values; the medians over
      // reps are formed in summary.
      time_program(cases[i], apps, scratch, 1, now);
      runs_now[i].push_back(now);
    }
    // Without --apps-before the condition fails at once and runs_before stays empty, which is why
    // summary is called for it only under the same test.
    for (int r = 0; r < reps && !apps_before.empty(); ++r) {
      ChildRun then;
      time_program(cases[i], apps_before, scratch, 1, then);
      runs_before[i].push_back(then);
    }
    // Wall and processor time are reduced separately, so the two medians may come from different
    // runs; memory is the largest seen.
    auto summary = [](const std::vector<ChildRun>& runs) {
      ChildRun m;
      std::vector<double> wall, cpu;
      for (const ChildRun& r : runs) {
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        m.maxrss_kb = std::max(m.maxrss_kb, r.maxrss_kb);
      }
      m.wall = median(wall);
      m.cpu = median(cpu);
      return m;
    };
    results[i].whole = summary(runs_now[i]);
    if (!apps_before.empty()) results[i].before = summary(runs_before[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::fprintf(stderr, "bench_run: %s, stages and solver ...\n", cases[i].name.c_str());
    time_case(cases[i], scratch, reps, z_save, z_check, results[i], z_bad);
  }
  fs::remove_all(scratch);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("Medians of %d runs; load average %.2f at the end; BLAS of the peer: %s\n\n", reps,
              load[0], blas_in_use().c_str());
  std::printf("| | ");
  for (const auto& r : results) std::printf("%s (%s) | ", r.c.name.c_str(), r.c.program.c_str());
  std::printf("\n|---|");
  for (std::size_t i = 0; i < results.size(); ++i) std::printf("---:|");
  std::printf("\n");
  // Prints one table line: the label, then f applied to each case's result, in the order of the
  // column headings.
  auto row = [&](const char* label, const std::function<std::string(const Result&)>& f) {
    std::printf("| %s | ", label);
    for (const auto& r : results) std::printf("%s | ", f(r).c_str());
    std::printf("\n");
  };
  auto ms = [](double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", 1e3 * s);
    return std::string(b);
  };
  // f must be a format with exactly one conversion for a double.
  auto num = [](double v, const char* f) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return std::string(b);
  };
  row("**whole run, wall (ms)**", [&](const Result& r) { return "**" + ms(r.whole.wall) + "**"; });
  row("whole run, processor user+sys (ms)", [&](const Result& r) { return ms(r.whole.cpu); });
  row("peak resident memory (MB)", [&](const Result& r) {
    return num(static_cast<double>(r.whole.maxrss_kb) / 1024.0, "%.1f");
  });
  row("stage: deck and material map (ms)", [&](const Result& r) { return ms(r.st.deck); });
  row("stage: rock physics (ms)", [&](const Result& r) { return ms(r.st.rock_physics); });
  row("stage: plane waves (ms)", [&](const Result& r) { return ms(r.st.plane_waves); });
  row("stage: numbering and assembly (ms)", [&](const Result& r) { return ms(r.st.assembly); });
  row("stage: ordering (ms)", [&](const Result& r) { return ms(r.st.ordering); });
  row("stage: factorization and solve (ms)",
      [&](const Result& r) { return ms(r.st.factor_solve); });
  row("stage: upscaling, maps, records (ms)", [&](const Result& r) { return ms(r.st.post); });
  row("stage: closing the files (ms)", [&](const Result& r) { return ms(r.st.close); });
  row("n / stored entries",
      [&](const Result& r) { return std::to_string(r.n) + " / " + std::to_string(r.stored); });
  row("zodrv mode 1, ordering (ms)", [&](const Result& r) { return ms(r.t_order); });
  row("zndrv mode 1, all (ms)", [&](const Result& r) { return ms(r.t_lu1); });
  row("zndrv mode 5, symbolic (ms)", [&](const Result& r) { return ms(r.t_sym); });
  row("zndrv mode 2, numeric + solve (ms)", [&](const Result& r) { return ms(r.t_num); });
  row("zndrv mode 3, solve (ms)", [&](const Result& r) { return ms(r.t_solve); });
  row("fill nL / nU",
      [&](const Result& r) { return std::to_string(r.nl) + " / " + std::to_string(r.nu); });
  row("complex multiply-adds, numeric + solve (1e6)",
      [&](const Result& r) { return num(r.madds / 1e6, "%.1f"); });
  // Mode 2 also solves, so the multiply-adds of the solves in madds belong to the time they are
  // divided by.
  row("rate of mode 2 (1e9 multiply-adds/s)",
      [&](const Result& r) { return num(r.madds / r.t_num / 1e9, "%.3f"); });
  row("z of modes 1, 2, 3 identical",
      [&](const Result& r) { return std::string(r.z_same_modes ? "yes" : "NO"); });
  for (int level = 0; level <= rp::lu_widest_kernel_level(); ++level) {
    const std::string label = std::string("mode 2 with kernels ") + rp::lu_kernel_name(level) +
                              " (ms, 1e9 multiply-adds/s)";
    // Capturing level by reference is sound because row calls the function before it returns,
    // within the same pass of the loop.
    row(label.c_str(), [&](const Result& r) {
      return ms(r.t_num_level[level]) + ", " + num(r.madds / r.t_num_level[level] / 1e9, "%.2f");
    });
  }
  row("z identical at every kernel level",
      [&](const Result& r) { return std::string(r.z_same_levels ? "yes" : "NO"); });
  row("panels: number, average rows", [&](const Result& r) {
    return std::to_string(r.stats.panels) + ", " +
           num(static_cast<double>(r.stats.panel_rows) / r.stats.panels, "%.2f");
  });
  row("source blocks: number, average rows x source rows x columns", [&](const Result& r) {
    // Converted to double so the averages below are not cut to whole numbers.
    const double b = static_cast<double>(r.stats.blocks);
    return std::to_string(r.stats.blocks) + ", " + num(r.stats.block_rows / b, "%.2f") + " x " +
           num(r.stats.block_sources / b, "%.2f") + " x " + num(r.stats.block_cols / b, "%.1f");
  });
  row("blocks with gathered columns (%)",
      [&](const Result& r) { return num(100.0 * r.stats.gathered / r.stats.blocks, "%.1f"); });
  row("multiply-adds: rectangles / triangles (1e6)", [&](const Result& r) {
    return num(r.stats.rect_madds / 1e6, "%.1f") + " / " + num(r.stats.tri_madds / 1e6, "%.1f");
  });
  row("U read by the rectangles (MB)",
      [&](const Result& r) { return num(r.stats.u_bytes / 1048576.0, "%.0f"); });
  row("hash of z / of L, pivots, U", [&](const Result& r) {
    char b[64];
    std::snprintf(b, sizeof b, "%016llx / %016llx", static_cast<unsigned long long>(r.z_hash),
                  static_cast<unsigned long long>(r.factor_hash));
    return std::string(b);
  });
  // Whether UMFPACK is present is fixed at build time, so the first result speaks for all.
  if (!results.empty() && results[0].have_peer) {
    row("UMFPACK symbolic / numeric / solve (ms)",
        [&](const Result& r) { return ms(r.p_sym) + " / " + ms(r.p_num) + " / " + ms(r.p_solve); });
    row("**UMFPACK total (ms)**",
        [&](const Result& r) { return "**" + ms(r.p_sym + r.p_num + r.p_solve) + "**"; });
    row("UMFPACK fill L / U (without diagonal)",
        [&](const Result& r) { return std::to_string(r.p_l) + " / " + std::to_string(r.p_u); });
    // The numerator is the entire program, input and assembly included; the denominator is only
    // the three solver phases of UMFPACK.
    row("**ratio whole run / UMFPACK total**", [&](const Result& r) {
      return "**" + num(r.whole.wall / (r.p_sym + r.p_num + r.p_solve), "%.2f") + "**";
    });
  } else {
    std::printf("\n(UMFPACK not built in: run bench/setup.sh)\n");
  }
  if (!apps_before.empty()) {
    row("earlier build: whole run, wall (ms)", [&](const Result& r) { return ms(r.before.wall); });
    row("earlier build: processor user+sys (ms)",
        [&](const Result& r) { return ms(r.before.cpu); });
    row("earlier build: peak resident memory (MB)", [&](const Result& r) {
      return num(static_cast<double>(r.before.maxrss_kb) / 1024.0, "%.1f");
    });
    if (!results.empty() && results[0].have_peer)
      row("earlier build: ratio whole run / UMFPACK total", [&](const Result& r) {
        return num(r.before.wall / (r.p_sym + r.p_num + r.p_solve), "%.2f");
      });
    // Earlier time over current time, so values above 1 mean the current build is faster: 200 ms
    // before and 100 ms now give 2.00.
    row("speed-up of the whole run (wall)",
        [&](const Result& r) { return num(r.before.wall / r.whole.wall, "%.2f"); });
  }

  const int level = rp::lu_kernel_level(rp::LuOptions{});
  std::printf("\nNumeric factorization kernels: %s (level %d of 3).\n", rp::lu_kernel_name(level),
              level);
  // The peaks are measured here, while the arguments are evaluated, after all case timings; a
  // level the processor lacks prints as 0.00.
  std::printf(
      "Peak of one core, the kernel's complex multiply-add x = x - l*u on operands in "
      "registers (1e9/s): %.2f SSE2, %.2f AVX2, %.2f AVX-512\n",
      peak_rate(1), peak_rate(2), peak_rate(3));
  return z_bad ? 3 : 0;
}
