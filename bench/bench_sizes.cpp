// Growth benchmark: the uniform deck at several grid sizes (nx = ny = each
// size, the deck's domain size kept), one run of each measurement:
//   - the real program as a child process: wall, processor time, peak memory;
//   - this solver on the assembled system, in a child: ordering, symbolic and
//     numeric factorization times, fill, multiply-adds and their rate;
//   - UMFPACK symbolic + numeric + solve of the same matrix, in another child,
//     so that its peak memory is its own;
// then the growth exponents from the smallest to the largest size and this
// core's peak rate of the factorization's multiply-add.
//
//   bench_sizes --apps DIR --program NAME --deck DECK --sizes 60,120,240
//
// The benchmark process itself stays small: everything large happens in the
// children, whose peak resident size (wait4) would otherwise include a copy
// of the parent's pages.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/workspace.hpp"
#include "driver/case_system.hpp"
#include "driver/run_driver.hpp"
#include "driver/run_size.hpp"
#include "sparse/sparse.hpp"

#ifdef RP_HAVE_UMFPACK
#include <umfpack.h>
#endif

namespace fs = std::filesystem;
using rp::cplx;
using rp_bench::ChildRun;
using rp_bench::Clock;
using rp_bench::finish_child;
using rp_bench::run_program_child;
using rp_bench::seconds_since;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sizes: %s\n", what.c_str());
  std::exit(2);
}

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

[[maybe_unused]] double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs f in a forked child and returns what it filled in (a plain struct,
// passed back through a pipe), with the child's times and peak memory.
template <class T>
T in_child(const std::function<void(T&)>& f, ChildRun& run) {
  int fd[2];
  if (pipe(fd) != 0) die("pipe failed");
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    close(fd[0]);
    T out{};
    f(out);
    const char* p = reinterpret_cast<const char*>(&out);
    std::size_t left = sizeof out;
    while (left > 0) {
      const ssize_t w = write(fd[1], p, left);
      if (w <= 0) _exit(1);
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    _exit(0);
  }
  close(fd[1]);
  T out{};
  char* p = reinterpret_cast<char*>(&out);
  std::size_t got = 0;
  while (got < sizeof out) {
    const ssize_t r = read(fd[0], p + got, sizeof out - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd[0]);
  run = finish_child(pid, t0);
  if (got != sizeof out) out = T{};
  return out;
}

// ---- this solver on the assembled system -----------------------------------

struct SolverOut {
  int ok = 0;
  char error[200] = {};
  int n = 0, stored = 0;
  long long nl = 0, nu = 0;
  double madds = 0;  // numeric factorization + forward and back solve
  double t_assembly = 0, t_order = 0, t_sym = 0, t_num = 0;
  rp::LuStats stats;
};

// Assembles the deck's system in dir as the run does, orders it, factors and
// solves it as the run does (symbolic step, then numeric + solve), and writes
// the matrix (compressed columns, 0-based), the right-hand side and z to
// dir/system.bin for the peer.
void solve_in_child(const std::string& program, const std::string& deck, const std::string& dir,
                    SolverOut& out) {
  auto fail = [&](const std::string& what) {
    std::snprintf(out.error, sizeof out.error, "%s", what.c_str());
  };
  const rp::ProgramConfig cfg = program == "column_sweep"     ? rp::kColumnSweep
                                : program == "column_sweep_b" ? rp::kColumnSweepB
                                                              : rp::kTripletSweep;
  if (chdir(dir.c_str()) != 0) return fail("cannot enter " + dir);
  auto cs = std::make_unique<rp::CaseSystem>();
  auto t0 = Clock::now();
  try {
    std::ifstream in(deck);
    rp::LineReader reader(in, deck);
    rp::Out con;
    con.capture();
    rp::assemble_case(cfg, reader, con, *cs);
  } catch (const rp::Stop& st) {
    return fail("assembly stopped with status " + std::to_string(st.status));
  }
  out.t_assembly = seconds_since(t0);
  rp::YaleMatrix& a = cs->a;
  const int n = a.n;
  out.n = n;
  out.stored = a.stored();

  rp::WorkSpace ws(rp::work_size_for(n));
  const int work_size = ws.size();
  rp::Vec1<std::int32_t> cc(n), ic(n);
  rp::Vec1<cplx> z(n);
  int flag = 0, esp = 0;
  t0 = Clock::now();
  rp::zodrv(n, a.ia.p(), a.ja.p(), a.avec.p(), cc.p(), ic.p(), work_size, ws, 1, flag);
  out.t_order = seconds_since(t0);
  if (flag != 0) return fail("ordering flag " + std::to_string(flag));
  auto lu = [&](int mode, const rp::LuOptions& options) {
    rp::zndrv(n, cc.p(), cc.p(), ic.p(), a.ia.p(), a.ja.p(), a.avec.p(), cs->rhs.p(), z.p(),
              work_size, ws, esp, mode, flag, options);
  };
  t0 = Clock::now();
  lu(5, rp::LuOptions{});
  out.t_sym = seconds_since(t0);
  if (flag != 0) return fail("symbolic flag " + std::to_string(flag));
  rp::LuOptions counted;
  counted.stats = &out.stats;  // a few sums per block
  t0 = Clock::now();
  lu(2, counted);
  out.t_num = seconds_since(t0);
  if (flag != 0) return fail("numeric flag " + std::to_string(flag));

  const rp::LuFactors f = rp::lu_factors(n, work_size, ws);
  out.nl = f.nl;
  out.nu = f.nu;
  double m = 0;
  for (int k = 1; k <= n; ++k)
    for (int j = f.lrow[k]; j < f.lrow[k + 1]; ++j) m += f.urow[f.lcol[j] + 1] - f.urow[f.lcol[j]];
  out.madds = m + static_cast<double>(f.nl) + static_cast<double>(f.nu);

  // The matrix by columns, as UMFPACK takes it.
  const int nnz = a.stored();
  std::vector<std::int32_t> ap(static_cast<std::size_t>(n) + 1, 0), ai(static_cast<std::size_t>(nnz));
  std::vector<cplx> ax(static_cast<std::size_t>(nnz));
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia(i); j < a.ia(i + 1); ++j) ++ap[static_cast<std::size_t>(a.ja(j))];
  for (int k = 0; k < n; ++k) ap[static_cast<std::size_t>(k) + 1] += ap[static_cast<std::size_t>(k)];
  std::vector<std::int32_t> next(ap.begin(), ap.end() - 1);
  for (int i = 1; i <= n; ++i)
    for (int j = a.ia(i); j < a.ia(i + 1); ++j) {
      const std::int32_t p = next[static_cast<std::size_t>(a.ja(j) - 1)]++;
      ai[static_cast<std::size_t>(p)] = i - 1;
      ax[static_cast<std::size_t>(p)] = a.avec(j);
    }
  std::ofstream bin("system.bin", std::ios::binary);
  auto put = [&](const void* p, std::size_t bytes) {
    bin.write(static_cast<const char*>(p), static_cast<std::streamsize>(bytes));
  };
  put(&n, sizeof n);
  put(&nnz, sizeof nnz);
  put(ap.data(), ap.size() * sizeof(std::int32_t));
  put(ai.data(), ai.size() * sizeof(std::int32_t));
  put(ax.data(), ax.size() * sizeof(cplx));
  put(cs->rhs.p() + 1, static_cast<std::size_t>(n) * sizeof(cplx));
  put(z.p() + 1, static_cast<std::size_t>(n) * sizeof(cplx));
  if (!bin) return fail("cannot write system.bin");
  out.ok = 1;
}

// ---- UMFPACK on the same matrix ---------------------------------------------

struct PeerOut {
  int ok = 0;
  int out_of_memory = 0;  // UMFPACK ran out of memory it can address (or get)
  int wide = 0;           // run with 64-bit indices
  char error[200] = {};
  double t_sym = 0, t_num = 0, t_solve = 0, cpu = 0;
  long long lnz = 0, unz = 0;
  double own_peak_bytes = 0;  // UMFPACK's own count of its peak memory
  double z_diff = 0;          // max |x - z| / max |z|, this solver's z
};

#ifdef RP_HAVE_UMFPACK
// UMFPACK's calls for 32-bit (int) or 64-bit (SuiteSparse_long) indices.
template <class Index>
void peer_run(const std::string& dir, PeerOut& out) {
  constexpr bool wide = sizeof(Index) == 8;
  out.wide = wide;
  auto fail = [&](const std::string& what) {
    std::snprintf(out.error, sizeof out.error, "%s", what.c_str());
  };
  std::ifstream bin(dir + "/system.bin", std::ios::binary);
  int n = 0, nnz = 0;
  auto get = [&](void* p, std::size_t bytes) {
    bin.read(static_cast<char*>(p), static_cast<std::streamsize>(bytes));
  };
  get(&n, sizeof n);
  get(&nnz, sizeof nnz);
  if (!bin || n <= 0 || nnz <= 0) return fail("cannot read system.bin");
  std::vector<Index> ap(static_cast<std::size_t>(n) + 1), ai(static_cast<std::size_t>(nnz));
  auto get_indices = [&](std::vector<Index>& v) {
    std::vector<std::int32_t> narrow(v.size());
    get(narrow.data(), narrow.size() * sizeof(std::int32_t));
    std::copy(narrow.begin(), narrow.end(), v.begin());
  };
  get_indices(ap);
  get_indices(ai);
  std::vector<double> ax(2 * static_cast<std::size_t>(nnz)), b(2 * static_cast<std::size_t>(n)),
      z(b.size()), x(b.size());
  get(ax.data(), ax.size() * sizeof(double));  // complex values: real, imaginary
  get(b.data(), b.size() * sizeof(double));
  get(z.data(), z.size() * sizeof(double));
  if (!bin) return fail("system.bin is short");
  bin.close();

  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  void* sym = nullptr;
  void* num = nullptr;
  if constexpr (wide) umfpack_zl_defaults(control);
  else umfpack_zi_defaults(control);
  control[UMFPACK_IRSTEP] = 0;  // a plain solve, no iterative refinement
  const double c0 = cpu_now();
  auto t0 = Clock::now();
  int st = 0;
  if constexpr (wide)
    st = static_cast<int>(umfpack_zl_symbolic(n, n, ap.data(), ai.data(), ax.data(), nullptr, &sym,
                                              control, info));
  else
    st = umfpack_zi_symbolic(n, n, ap.data(), ai.data(), ax.data(), nullptr, &sym, control, info);
  out.t_sym = seconds_since(t0);
  out.out_of_memory = st == UMFPACK_ERROR_out_of_memory;
  if (st != UMFPACK_OK) return fail("UMFPACK symbolic failed, status " + std::to_string(st));
  t0 = Clock::now();
  if constexpr (wide)
    st = static_cast<int>(
        umfpack_zl_numeric(ap.data(), ai.data(), ax.data(), nullptr, sym, &num, control, info));
  else
    st = umfpack_zi_numeric(ap.data(), ai.data(), ax.data(), nullptr, sym, &num, control, info);
  out.t_num = seconds_since(t0);
  out.out_of_memory = st == UMFPACK_ERROR_out_of_memory;
  if (st != UMFPACK_OK) return fail("UMFPACK numeric failed, status " + std::to_string(st));
  out.own_peak_bytes = info[UMFPACK_PEAK_MEMORY] * info[UMFPACK_SIZE_OF_UNIT];
  t0 = Clock::now();
  if constexpr (wide)
    st = static_cast<int>(umfpack_zl_solve(UMFPACK_A, ap.data(), ai.data(), ax.data(), nullptr,
                                           x.data(), nullptr, b.data(), nullptr, num, control, info));
  else
    st = umfpack_zi_solve(UMFPACK_A, ap.data(), ai.data(), ax.data(), nullptr, x.data(), nullptr,
                          b.data(), nullptr, num, control, info);
  out.t_solve = seconds_since(t0);
  out.cpu = cpu_now() - c0;
  if (st != UMFPACK_OK) return fail("UMFPACK solve failed, status " + std::to_string(st));
  Index lnz = 0, unz = 0, nr = 0, nc = 0, nzd = 0;
  if constexpr (wide) umfpack_zl_get_lunz(&lnz, &unz, &nr, &nc, &nzd, num);
  else umfpack_zi_get_lunz(&lnz, &unz, &nr, &nc, &nzd, num);
  out.lnz = lnz - n;
  out.unz = unz - n;
  double dmax = 0, zmax = 0;
  for (std::size_t i = 0; i < z.size(); i += 2) {
    dmax = std::max(dmax, std::hypot(x[i] - z[i], x[i + 1] - z[i + 1]));
    zmax = std::max(zmax, std::hypot(z[i], z[i + 1]));
  }
  out.z_diff = zmax > 0 ? dmax / zmax : dmax;
  out.ok = 1;
}
#endif

// UMFPACK on the system in dir/system.bin: with 32-bit indices (as
// bench_run), or with 64-bit ones when wide.
void peer_in_child(const std::string& dir, bool wide, PeerOut& out) {
#ifdef RP_HAVE_UMFPACK
  if (wide) peer_run<SuiteSparse_long>(dir, out);
  else peer_run<int>(dir, out);
#else
  (void)dir;
  (void)wide;
  std::snprintf(out.error, sizeof out.error, "UMFPACK not built in (run bench/setup.sh)");
#endif
}

// Best of five timings of the kernel's multiply-add on operands in
// registers, at the level the factorization uses, in 1e9 per second.
double peak_rate() {
  const int level = rp::lu_kernel_level(rp::LuOptions{});
  double best = 0;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = Clock::now();
    const double madds = rp::lu_kernel_peak(level, 100'000'000);
    best = std::max(best, madds / seconds_since(t0) / 1e9);
  }
  return best;
}

// The deck with nx and ny (its 5th and 6th lines) set to size; with
// points > 0, also its band: freq_max (2nd line) and n_freq (3rd line).
void write_deck(const std::string& from, int size, const std::string& to, int points = 0,
                double freq_max = 0) {
  std::ifstream in(from);
  if (!in) die("cannot read " + from);
  std::ofstream out(to);
  std::string line;
  for (int k = 1; std::getline(in, line); ++k) {
    if (k == 5 || k == 6) line = std::to_string(size);
    if (points > 0 && k == 2) line = fmt("%.1f", freq_max);
    if (points > 0 && k == 3) line = std::to_string(points);
    out << line << '\n';
  }
  if (!out) die("cannot write " + to);
}

// ---- a band in one process against its points run one by one ---------------

struct Band {
  int size = 0, points = 0;
  ChildRun band;                 // the --band run
  double single_wall = 0, single_cpu = 0;
  long single_maxrss_kb = 0;
  int files = 0, files_same = 0;  // result files of the single runs, and those equal in the band
};

bool same_file(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  const std::string sa((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
  const std::string sb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
  return sa == sb;
}

// The band of points frequencies from the deck's freq to freq_max with
// --band, then each point's own deck (the one the band wrote in its folder)
// as a single run in a fresh folder; the result files of the two are compared.
Band measure_band(const std::string& exe, const std::string& deck, int size, int points,
                  double freq_max, const std::string& scratch) {
  Band b;
  b.size = size;
  b.points = points;
  const std::string dir = scratch + "/band_" + std::to_string(size);
  fs::create_directories(dir + "/band");
  const std::string d = dir + "/deck";
  write_deck(deck, size, d, points, freq_max);
  std::fprintf(stderr, "bench_sizes: band of %d points at %d x %d ...\n", points, size, size);
  b.band = run_program_child(exe, "/dev/null", dir,
                             {"--band", "--deck", d, "--dir", dir + "/band"});
  if (b.band.status != 40) die("the band run ended with status " + std::to_string(b.band.status));
  std::fprintf(stderr, "bench_sizes: %d single runs at %d x %d ...\n", points, size, size);
  for (int i = 1; i <= points; ++i) {
    const std::string point = dir + "/band/" + fmt("point_%02.0f", static_cast<double>(i));
    const std::string single = dir + "/single_" + std::to_string(i);
    fs::create_directories(single);
    const ChildRun r = run_program_child(exe, point + "/deck", single);
    if (r.status != 40) die("single run " + std::to_string(i) + " ended with status " +
                            std::to_string(r.status));
    b.single_wall += r.wall;
    b.single_cpu += r.cpu;
    b.single_maxrss_kb = std::max(b.single_maxrss_kb, r.maxrss_kb);
    for (const auto& e : fs::directory_iterator(single)) {
      const std::string name = e.path().filename().string();
      if (name == "stdout.txt" || name == "stderr.txt") continue;
      ++b.files;
      if (same_file(e.path(), point + "/" + name)) ++b.files_same;
    }
    fs::remove_all(single);
  }
  fs::remove_all(dir);
  return b;
}

struct Size {
  int size = 0;
  ChildRun whole, solver_run, peer_run;
  SolverOut ours;
  PeerOut peer;
};

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  std::string apps, program = "column_sweep_b", band_program = "column_sweep", deck;
  std::vector<int> sizes, band_sizes;
  int band_points = 16;
  double band_freq_max = 1e5;
  auto list = [](const char* text) {
    std::vector<int> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) v.push_back(std::atoi(item.c_str()));
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--apps" && i + 1 < argc) apps = argv[++i];
    else if (a == "--program" && i + 1 < argc) program = argv[++i];
    else if (a == "--deck" && i + 1 < argc) deck = argv[++i];
    else if (a == "--sizes" && i + 1 < argc) sizes = list(argv[++i]);
    else if (a == "--band-sizes" && i + 1 < argc) band_sizes = list(argv[++i]);
    else if (a == "--band-points" && i + 1 < argc) band_points = std::atoi(argv[++i]);
    else if (a == "--band-freq-max" && i + 1 < argc) band_freq_max = std::atof(argv[++i]);
    else if (a == "--band-program" && i + 1 < argc) band_program = argv[++i];
    else
      die("usage: bench_sizes --apps DIR [--program NAME] --deck DECK --sizes 60,120,240 "
          "[--band-sizes 60,120 [--band-points 16] [--band-freq-max HZ] [--band-program NAME]]");
  }
  if (apps.empty() || deck.empty() || sizes.empty()) die("need --apps, --deck and --sizes");
  for (int s : sizes)
    if (s < 1) die("sizes are cells a side, at least 1");
  for (int s : band_sizes)
    if (s < 1) die("band sizes are cells a side, at least 1");
  if (band_points < 2) die("a band has at least 2 points");
  const std::string exe = fs::absolute(apps).string() + "/" + program;
  deck = fs::absolute(deck).string();
  const std::string scratch =
      fs::temp_directory_path().string() + "/bench_sizes." + std::to_string(getpid());

  std::vector<Size> rows;
  for (int size : sizes) {
    Size r;
    r.size = size;
    const std::string dir = scratch + "/" + std::to_string(size);
    fs::create_directories(dir);
    const std::string d = dir + "/deck";
    write_deck(deck, size, d);
    std::fprintf(stderr, "bench_sizes: %d x %d, the program ...\n", size, size);
    r.whole = run_program_child(exe, d, dir);
    if (r.whole.status != 40) {
      std::fprintf(stderr, "bench_sizes: %s ended with status %d at %d x %d; no larger sizes\n",
                   exe.c_str(), r.whole.status, size, size);
      break;
    }
    std::fprintf(stderr, "bench_sizes: %d x %d, this solver ...\n", size, size);
    r.ours = in_child<SolverOut>([&](SolverOut& o) { solve_in_child(program, d, dir, o); },
                                 r.solver_run);
    if (!r.ours.ok) die(std::to_string(size) + ": solver child: " + r.ours.error);
    std::fprintf(stderr, "bench_sizes: %d x %d, UMFPACK ...\n", size, size);
    r.peer = in_child<PeerOut>([&](PeerOut& o) { peer_in_child(dir, false, o); }, r.peer_run);
    if (!r.peer.ok && r.peer.out_of_memory) {
      // 32-bit indices limit what UMFPACK can address: again with 64-bit ones
      std::fprintf(stderr, "bench_sizes: %d x %d, UMFPACK out of memory (%s); with 64-bit indices ...\n",
                   size, size, r.peer.error);
      r.peer = in_child<PeerOut>([&](PeerOut& o) { peer_in_child(dir, true, o); }, r.peer_run);
    }
    if (!r.peer.ok) std::fprintf(stderr, "bench_sizes: %d: UMFPACK: %s\n", size, r.peer.error);
    fs::remove_all(dir);
    rows.push_back(r);
  }
  std::vector<Band> bands;
  for (int size : band_sizes)
    bands.push_back(measure_band(fs::absolute(apps).string() + "/" + band_program, deck, size,
                                 band_points, band_freq_max, scratch));
  fs::remove_all(scratch);
  if (rows.empty()) die("no size measured");

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const double peak = peak_rate();
  std::printf("One run per measurement; %s on %s with nx = ny = each size; load average %.2f "
              "%.2f %.2f at the end\n\n",
              program.c_str(), deck.c_str(), load[0], load[1], load[2]);

  std::printf("| |");
  for (const Size& r : rows) std::printf(" %d × %d |", r.size, r.size);
  std::printf(" growth, n^k |\n|---|");
  for (std::size_t i = 0; i <= rows.size(); ++i) std::printf("---:|");
  std::printf("\n");
  const Size& lo = rows.front();
  const Size& hi = rows.back();
  const double n_ratio = static_cast<double>(hi.ours.n) / lo.ours.n;
  // log-log slope against the number of unknowns, smallest to largest size
  auto growth = [&](const std::function<double(const Size&)>& v) {
    return rows.size() < 2 ? std::string("") : fmt("%.2f", std::log(v(hi) / v(lo)) / std::log(n_ratio));
  };
  auto row = [&](const char* label, const std::function<std::string(const Size&)>& cell,
                 const std::function<double(const Size&)>& value) {
    std::printf("| %s |", label);
    for (const Size& r : rows) std::printf(" %s |", cell(r).c_str());
    std::printf(" %s |\n", value ? growth(value).c_str() : "");
  };
  auto umf_total = [](const Size& r) { return r.peer.t_sym + r.peer.t_num + r.peer.t_solve; };
  row("unknowns n / stored entries",
      [](const Size& r) { return std::to_string(r.ours.n) + " / " + std::to_string(r.ours.stored); },
      nullptr);
  row("**whole run, wall (s)**", [](const Size& r) { return "**" + fmt("%.2f", r.whole.wall) + "**"; },
      [](const Size& r) { return r.whole.wall; });
  row("whole run, processor user+sys (s)", [](const Size& r) { return fmt("%.2f", r.whole.cpu); },
      [](const Size& r) { return r.whole.cpu; });
  row("whole run, of which system (s)", [](const Size& r) { return fmt("%.2f", r.whole.sys); },
      nullptr);
  row("**whole run, peak resident (MB)**",
      [](const Size& r) { return "**" + fmt("%.0f", mb(r.whole.maxrss_kb)) + "**"; },
      [](const Size& r) { return mb(r.whole.maxrss_kb); });
  row("solver: assembly / ordering / symbolic (s)", [](const Size& r) {
    return fmt("%.2f", r.ours.t_assembly) + " / " + fmt("%.2f", r.ours.t_order) + " / " +
           fmt("%.2f", r.ours.t_sym);
  }, nullptr);
  row("solver: numeric + solve (s)", [](const Size& r) { return fmt("%.2f", r.ours.t_num); },
      [](const Size& r) { return r.ours.t_num; });
  row("fill nL + nU (1e6)",
      [](const Size& r) { return fmt("%.1f", static_cast<double>(r.ours.nl + r.ours.nu) / 1e6); },
      [](const Size& r) { return static_cast<double>(r.ours.nl + r.ours.nu); });
  row("complex multiply-adds, numeric + solve (1e9)",
      [](const Size& r) { return fmt("%.2f", r.ours.madds / 1e9); },
      [](const Size& r) { return r.ours.madds; });
  row("rate of numeric + solve (1e9/s)",
      [](const Size& r) { return fmt("%.2f", r.ours.madds / r.ours.t_num / 1e9); }, nullptr);
  row("rate / peak of the kernel (%)",
      [&](const Size& r) { return fmt("%.0f", 100.0 * r.ours.madds / r.ours.t_num / 1e9 / peak); },
      nullptr);
  row("blocks: average rows x source rows x columns", [](const Size& r) {
    const double b = static_cast<double>(r.ours.stats.blocks);
    return fmt("%.1f", r.ours.stats.block_rows / b) + " x " + fmt("%.1f", r.ours.stats.block_sources / b) +
           " x " + fmt("%.0f", r.ours.stats.block_cols / b);
  }, nullptr);
  row("U read by the rectangles (GB), per second (GB/s)", [](const Size& r) {
    return fmt("%.1f", r.ours.stats.u_bytes / 1e9) + ", " +
           fmt("%.1f", r.ours.stats.u_bytes / 1e9 / r.ours.t_num);
  }, nullptr);
  row("solver child (assembly + solver), peak resident (MB)",
      [](const Size& r) { return fmt("%.0f", mb(r.solver_run.maxrss_kb)); }, nullptr);
  row("UMFPACK symbolic / numeric / solve (s)", [](const Size& r) {
    return fmt("%.2f", r.peer.t_sym) + " / " + fmt("%.2f", r.peer.t_num) + " / " +
           fmt("%.2f", r.peer.t_solve);
  }, nullptr);
  row("UMFPACK indices (32 unless 64 were needed)", [](const Size& r) {
    return std::string(!r.peer.ok ? "FAILED" : r.peer.wide ? "64" : "32");
  }, nullptr);
  row("**UMFPACK total, wall (s)**", [&](const Size& r) { return "**" + fmt("%.2f", umf_total(r)) + "**"; },
      umf_total);
  row("UMFPACK processor time (s)", [](const Size& r) { return fmt("%.2f", r.peer.cpu); },
      [](const Size& r) { return r.peer.cpu; });
  row("**UMFPACK child, peak resident (MB)**",
      [](const Size& r) { return "**" + fmt("%.0f", mb(r.peer_run.maxrss_kb)) + "**"; },
      [](const Size& r) { return mb(r.peer_run.maxrss_kb); });
  row("UMFPACK's own peak count (MB)",
      [](const Size& r) { return fmt("%.0f", r.peer.own_peak_bytes / 1048576.0); }, nullptr);
  row("UMFPACK fill L + U without diagonals (1e6)",
      [](const Size& r) { return fmt("%.1f", static_cast<double>(r.peer.lnz + r.peer.unz) / 1e6); },
      [](const Size& r) { return static_cast<double>(r.peer.lnz + r.peer.unz); });
  row("max abs(x - z) / max abs(z), UMFPACK x, our z",
      [](const Size& r) { return fmt("%.1e", r.peer.z_diff); }, nullptr);
  row("**whole run / UMFPACK: wall, peak memory**", [&](const Size& r) {
    return "**" + fmt("%.2f", r.whole.wall / umf_total(r)) + ", " +
           fmt("%.2f", static_cast<double>(r.whole.maxrss_kb) / r.peer_run.maxrss_kb) + "**";
  }, nullptr);
  row("goal (faster and smaller)", [&](const Size& r) {
    if (!r.peer.ok) return std::string("UMFPACK failed");
    const bool faster = r.whole.wall < umf_total(r), smaller = r.whole.maxrss_kb < r.peer_run.maxrss_kb;
    return std::string(faster && smaller ? "met"
                       : faster          ? "memory MISSED"
                       : smaller         ? "time MISSED"
                                         : "time and memory MISSED");
  }, nullptr);
  const int level = rp::lu_kernel_level(rp::LuOptions{});
  if (rows.size() >= 2)
    std::printf("\nGrowth: log-log slope against n from %d × %d to %d × %d (n × %.1f).",
                lo.size, lo.size, hi.size, hi.size, n_ratio);
  std::printf("\nKernels: %s; their multiply-add on operands in registers peaks at %.2f · 1e9/s "
              "on this core.\n", rp::lu_kernel_name(level), peak);
  if (bands.empty()) return 0;
  std::ifstream deck_in(deck);
  std::string first;
  std::getline(deck_in, first);
  const double deck_freq = std::atof(first.c_str());

  std::printf("\nBand: %s --band on the deck with nx = ny = each size, %d points from %g to %g Hz "
              "(log-spaced), against the %d point decks the band wrote, each run alone in a fresh "
              "folder (deck on standard input), one after the other.\n\n",
              band_program.c_str(), band_points, deck_freq, band_freq_max, band_points);
  std::printf("| |");
  for (const Band& b : bands) std::printf(" %d × %d |", b.size, b.size);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < bands.size(); ++i) std::printf("---:|");
  std::printf("\n");
  auto brow = [&](const char* label, const std::function<std::string(const Band&)>& cell) {
    std::printf("| %s |", label);
    for (const Band& b : bands) std::printf(" %s |", cell(b).c_str());
    std::printf("\n");
  };
  brow("band: wall / processor (s)", [](const Band& b) {
    return fmt("%.2f", b.band.wall) + " / " + fmt("%.2f", b.band.cpu);
  });
  brow("band: peak resident (MB)", [](const Band& b) { return fmt("%.0f", mb(b.band.maxrss_kb)); });
  brow("single runs: wall / processor, all (s)", [](const Band& b) {
    return fmt("%.2f", b.single_wall) + " / " + fmt("%.2f", b.single_cpu);
  });
  brow("single run: peak resident, largest (MB)",
       [](const Band& b) { return fmt("%.0f", mb(b.single_maxrss_kb)); });
  brow("per point, band: wall / processor (s)", [](const Band& b) {
    return fmt("%.3f", b.band.wall / b.points) + " / " + fmt("%.3f", b.band.cpu / b.points);
  });
  brow("per point, single: wall / processor (s)", [](const Band& b) {
    return fmt("%.3f", b.single_wall / b.points) + " / " + fmt("%.3f", b.single_cpu / b.points);
  });
  brow("**band point cheaper than a single run: processor, wall (%)**", [](const Band& b) {
    return "**" + fmt("%.0f", 100.0 * (1.0 - b.band.cpu / b.single_cpu)) + ", " +
           fmt("%.0f", 100.0 * (1.0 - b.band.wall / b.single_wall)) + "**";
  });
  brow("result files of the single runs equal in the band", [](const Band& b) {
    return std::to_string(b.files_same) + " of " + std::to_string(b.files);
  });
  return 0;
}
