// Growth benchmark: the uniform deck at several grid sizes (nx = ny = each
// size, the deck's domain size kept):
//   - this solver on the assembled system, in a child, as the run takes it:
//     ordering, analysis, numeric factorization and solve times, fill,
//     entries stored, operations and their rate (with one and two threads);
//   - then, alternating, repeat times: the real program as a child process
//     (wall, processor time, peak memory; also with --threads 2), and each
//     peer's analysis + factorization + solve of the same matrix in a child
//     of its own (UMFPACK, MUMPS with AMD, AMF and a METIS order, SuperLU),
//     so that every peak memory is its own; the medians are reported;
// then the rate of the dense block kernels on large products.
//
//   bench_sizes --apps DIR --program NAME --deck DECK --sizes 60,120,240
//               [--repeat 3] [--peers umfpack,mumps-amd,...] [--peer-limit superlu=240]
//               [--two-threads] [--band-sizes 60,120]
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
#include "bench/peers.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/case_system.hpp"
#include "driver/run_driver.hpp"
#include "driver/solver_choice.hpp"
#include "sparse/dense_kernels.hpp"
#include "sparse/solver.hpp"

namespace fs = std::filesystem;
using rp::cplx;
using rp_bench::ChildRun;
using rp_bench::Clock;
using rp_bench::finish_child;
using rp_bench::run_program_child;
using rp_bench::seconds_since;

namespace {

// Reports on standard error and leaves with status 2, so standard output keeps nothing but the
// report. It is called from the parent process; the solver child reports its errors through the
// struct it sends back instead.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sizes: %s\n", what.c_str());
  std::exit(2);
}

// Formats one number for a table cell. The format must hold exactly one conversion that takes a
// double; text beyond 63 characters is cut by snprintf. For example fmt("point_%02.0f", 3.0) gives
// "point_03".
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
  // T crosses the pipe as raw bytes, so it must be trivially copyable and hold its text in arrays:
  // a std::string or a pointer would refer to memory of the child that the parent does not have.
  int fd[2];
  if (pipe(fd) != 0) die("pipe failed");
  // The clock starts before the fork, so the wall time given to finish_child includes creating the
  // process.
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    close(fd[0]);
    T out{};
    f(out);
    const char* p = reinterpret_cast<const char*>(&out);
    std::size_t left = sizeof out;
    // A pipe may take fewer bytes than offered, so the loop goes on from where the last write
    // stopped. A failed write ends the child with status 1, and the parent then sees a short
    // struct.
    while (left > 0) {
      const ssize_t w = write(fd[1], p, left);
      if (w <= 0) _exit(1);
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    // _exit skips the exit handlers, static destructors and stdio flushing inherited from the
    // parent, which would otherwise run a second time in the child.
    _exit(0);
  }
  // The parent has to give up its own copy of the write end. While that copy is open, a read never
  // reports end of file, and a child that died early would leave the parent waiting forever.
  close(fd[1]);
  T out{};
  char* p = reinterpret_cast<char*>(&out);
  std::size_t got = 0;
  // One read may return part of the struct. The loop ends when it is complete, or at end of file
  // or an error, whichever comes first.
  while (got < sizeof out) {
    const ssize_t r = read(fd[0], p + got, sizeof out - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd[0]);
  // The child is waited for after the pipe is drained. In the other order, a struct larger than
  // the pipe's buffer would block the child in write while the parent waits for it to end.
  run = finish_child(pid, t0);
  // A partly received struct is dropped for a fresh one. For SolverOut that means ok == 0 with an
  // empty error text, which the caller treats as a failure.
  if (got != sizeof out) out = T{};
  return out;
}

// ---- this solver on the assembled system -----------------------------------

struct SolverOut {
  // Set as the last step of solve_in_child, so any early return leaves it 0.
  int ok = 0;
  // A fixed array rather than a string, because the struct is copied byte by byte from the child.
  char error[200] = {};
  int supernodal = 0;
  int symmetric = 0;  // the symmetric factorization (L D L^T) taken
  int n = 0, stored = 0, threads = 1;
  double fill = 0;            // entries of L and U, diagonal once (exact)
  double entries_stored = 0;  // entries the factors hold
  double madds = 0;           // complex multiply-adds of the factorization
  // The wall times split the analysis into t_order and t_analyse, which do not overlap, whereas
  // c_analyse below covers both together. t_num includes loading the values and the solve.
  double t_assembly = 0, t_order = 0, t_analyse = 0, t_num = 0, t_solve = 0;  // wall
  double c_analyse = 0, c_num = 0, c_solve = 0;  // processor time (analysis with ordering)
  double numeric_bytes = 0, stack_bytes = 0;
  int nsuper = 0, max_front = 0, order_given = 0;
};

// Assembles the deck's system in dir as the run does and solves it with the
// run's solver (the supernodal one beyond 60 x 60, or asked for); with write,
// the matrix (by columns, 0-based), the right-hand side and z go to
// dir/system.bin for the peers.
void solve_in_child(const std::string& program, const std::string& deck, const std::string& dir,
                    const rp::SolverChoice& choice, bool write, SolverOut& out) {
  // Keeps the reason in the struct, cut to 199 characters and the terminator. It returns void, so
  // "return fail(...)" records the reason and leaves with ok still 0.
  auto fail = [&](const std::string& what) {
    std::snprintf(out.error, sizeof out.error, "%s", what.c_str());
  };
  // A name that matches neither of the first two falls through to the triplet_sweep configuration
  // without an error, while the whole runs start the executable with the name as given.
  const rp::ProgramConfig cfg = program == "column_sweep"     ? rp::kColumnSweep
                                : program == "column_sweep_b" ? rp::kColumnSweepB
                                                              : rp::kTripletSweep;
  // Changes the folder of the forked child alone; the parent stays where it was. The relative name
  // system.bin below depends on this, and the deck's path must not be relative to the old folder.
  if (chdir(dir.c_str()) != 0) return fail("cannot enter " + dir);
  auto cs = std::make_unique<rp::CaseSystem>();
  auto t0 = Clock::now();
  // A Stop thrown during assembly becomes an error text here, so its status reaches the parent
  // through the pipe instead of ending the child without a word.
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
  // Numbered from 1 like the right-hand side: the first unknown is at z.p() + 1, which is where
  // the writing to system.bin starts.
  rp::Vec1<cplx> z(n);
  // the matrix by columns, as the peers take it (before the solve, which
  // reorders the values in place)
  std::vector<std::int32_t> ap, ai;
  std::vector<cplx> ax;
  const int nnz = a.stored();
  // Turns the rows of A, with indices from 1, into columns with indices from 0 by a counting sort:
  // count the entries of each column, sum the counts into starts, then place the entries.
  if (write) {
    // the matrix by columns, as the peers take it
    ap.assign(static_cast<std::size_t>(n) + 1, 0);
    ai.resize(static_cast<std::size_t>(nnz));
    ax.resize(static_cast<std::size_t>(nnz));
    // Column numbers from 1 make the count of 0-based column c land in ap[c + 1], one slot late,
    // and ap[0] stays 0. That shift is what lets the running sum below yield starts directly.
    for (int i = 1; i <= n; ++i)
      for (int j = a.ia(i); j < a.ia(i + 1); ++j) ++ap[static_cast<std::size_t>(a.ja(j))];
    // With 2, 1 and 3 entries in three columns, ap goes from 0, 2, 1, 3 to 0, 2, 3, 6: the last
    // column takes places 3 to 5, and the final slot is the number of entries.
    for (int k = 0; k < n; ++k)
      ap[static_cast<std::size_t>(k) + 1] += ap[static_cast<std::size_t>(k)];
    // The next free place in each column, starting as a copy of the starts without the final
    // total. The placing loop advances this copy, so ap itself stays intact for the file.
    std::vector<std::int32_t> next(ap.begin(), ap.end() - 1);
    // Rows are visited in increasing order, so the row indices within each column come out in
    // increasing order without a sort.
    for (int i = 1; i <= n; ++i)
      for (int j = a.ia(i); j < a.ia(i + 1); ++j) {
        const std::int32_t p = next[static_cast<std::size_t>(a.ja(j) - 1)]++;
        ai[static_cast<std::size_t>(p)] = i - 1;
        ax[static_cast<std::size_t>(p)] = a.avec(j);
      }
  }
  // as the run: the analysis, the values loaded, the factorization with the
  // solve on the way (the supernodal solver keeps U only)
  const rp::SolverOptions opt =
      rp::solver_options(choice, cs->deck.nx, cs->deck.ny, rp::TestKind::specified);
  out.supernodal = opt.method == rp::Method::supernodal;
  out.threads = opt.threads;
  // Holds pointers into the matrix of cs, not a copy, so cs has to live until the solve is done.
  // The arrays are handed over with their numbering from 1.
  const rp::SparseMatrixRef m{n, a.ia.p(), a.ja.p(), a.avec.p()};
  auto solver = std::make_unique<rp::Solver>();
  t0 = Clock::now();
  double c0 = rp_bench::cpu_seconds();
  rp::SolverStatus st = solver->analyse(m, opt);
  out.c_analyse = rp_bench::cpu_seconds() - c0;
  const double t = seconds_since(t0);
  if (!st.ok()) return fail("analysis flag " + std::to_string(st.flag));
  // The figures are read twice: here for the ordering time of the analysis, and again after the
  // solve for the fill, the operations and the array sizes.
  rp::SolverFigures fig = solver->figures();
  out.t_order = fig.order_seconds;
  // The measured time spans the whole analyse call, ordering included. With 1.2 s in all and 0.9 s
  // of ordering, 0.3 s is left as the rest of the analysis.
  out.t_analyse = t - fig.order_seconds;
  t0 = Clock::now();
  c0 = rp_bench::cpu_seconds();
  // Loading and factoring share one timing. If loading fails, the factorization is skipped and the
  // flag of the load is the one reported as the numeric flag.
  st = solver->load(m);
  if (st.ok()) st = solver->factor_solve(cs->rhs.p(), z.p());
  out.c_num = rp_bench::cpu_seconds() - c0;
  out.t_num = seconds_since(t0);
  if (!st.ok()) return fail("numeric flag " + std::to_string(st.flag));
  fig = solver->figures();
  out.fill = static_cast<double>(fig.fill_l + fig.fill_u);
  out.entries_stored = fig.entries_kept;
  out.symmetric = fig.symmetric ? 1 : 0;
  out.madds = fig.operations;
  out.numeric_bytes = fig.factor_bytes;
  out.stack_bytes = fig.stack_bytes;
  out.nsuper = fig.supernodes;
  out.max_front = fig.largest_front;
  out.order_given = fig.order_given ? 1 : 0;
  // Written after the solve because z goes into the file as the reference for the peers'
  // solutions. ap, ai and ax were filled before it, so they hold the values from before the solve
  // moved them.
  if (write) {
    std::ofstream bin("system.bin", std::ios::binary);
    auto put = [&](const void* p, std::size_t bytes) {
      bin.write(static_cast<const char*>(p), static_cast<std::streamsize>(bytes));
    };
    // The layout is n, the entry count, n + 1 column starts, the row indices, the values, the
    // right-hand side and z, as raw bytes with no header. The reader has to take them in this
    // order and with the same type sizes.
    put(&n, sizeof n);
    put(&nnz, sizeof nnz);
    put(ap.data(), ap.size() * sizeof(std::int32_t));
    put(ai.data(), ai.size() * sizeof(std::int32_t));
    put(ax.data(), ax.size() * sizeof(cplx));
    put(cs->rhs.p() + 1, static_cast<std::size_t>(n) * sizeof(cplx));
    put(z.p() + 1, static_cast<std::size_t>(n) * sizeof(cplx));
    // A failed write leaves the stream in an error state that later writes do not clear, so this
    // one test stands for every put above.
    if (!bin) return fail("cannot write system.bin");
  }
  out.ok = 1;
}

// Rate of the dense product kernel on a large square product (Gflop/s, 8
// real flops per complex multiply-add), best of three.
double kernel_rate(int size) {
  const rp::DenseKernels& k = rp::dense_kernels();
  std::vector<cplx> a(static_cast<std::size_t>(size) * size, cplx(0.5, 0.25)), b(a), c(a);
  // The two packing buffers take their sizes from the chosen kernel set, so they must be made from
  // the same k whose gemm is called.
  std::vector<double> ap(rp::dense_apack_doubles(k)), bp(rp::dense_bpack_doubles(k));
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    const auto t0 = Clock::now();
    k.gemm(size, size, size, a.data(), size, b.data(), size, true, c.data(), size, ap.data(),
           bp.data());
    // The leading 8.0 makes the whole product a double; in int, 8 x 1200^3 would overflow. For
    // size 1200 it is 13.8e9 operations, so 0.5 s gives about 27.6 Gflop/s of wall time.
    best = std::max(best, 8.0 * size * size * size / seconds_since(t0) / 1e9);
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
  // Counting starts at 1 so that k is the line number the deck's layout is described by. Lines
  // that are not replaced are copied through unchanged.
  for (int k = 1; std::getline(in, line); ++k) {
    if (k == 5 || k == 6) line = std::to_string(size);
    // One decimal place is kept, so 1e5 is written as 100000.0. The default points = 0 leaves this
    // line and the next as they were.
    if (points > 0 && k == 2) line = fmt("%.1f", freq_max);
    if (points > 0 && k == 3) line = std::to_string(points);
    out << line << '\n';
  }
  if (!out) die("cannot write " + to);
}

// ---- a band in one process against its points run one by one ---------------

struct Band {
  int size = 0, points = 0;
  ChildRun band;  // the --band run
  // The single runs follow one another, so their times add up, while their peak memory below is
  // the largest of them and not a sum.
  double single_wall = 0, single_cpu = 0;
  long single_maxrss_kb = 0;
  int files = 0, files_same = 0;  // result files of the single runs, and those equal in the band
};

// Compares the full contents byte by byte. A file that cannot be opened counts as different, so a
// result the band did not produce lowers files_same.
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
  // The order matters: the band run has to finish first, because it writes the point folders whose
  // decks feed the single runs and whose results they are compared with.
  Band b;
  b.size = size;
  b.points = points;
  const std::string dir = scratch + "/band_" + std::to_string(size);
  fs::create_directories(dir + "/band");
  const std::string d = dir + "/deck";
  write_deck(deck, size, d, points, freq_max);
  std::fprintf(stderr, "bench_sizes: band of %d points at %d x %d ...\n", points, size, size);
  // The deck comes through --deck, so standard input is /dev/null. The single runs below get their
  // deck on standard input instead.
  b.band =
      run_program_child(exe, "/dev/null", dir, {"--band", "--deck", d, "--dir", dir + "/band"});
  // Status 40 is how a completed run of the program ends; 0 would be treated as a failure here as
  // well.
  if (b.band.status != 40) die("the band run ended with status " + std::to_string(b.band.status));
  std::fprintf(stderr, "bench_sizes: %d single runs at %d x %d ...\n", points, size, size);
  for (int i = 1; i <= points; ++i) {
    // The number is padded to two digits to match the band's folder names, point_01 up to
    // point_99; from 100 on it simply grows wider.
    const std::string point = dir + "/band/" + fmt("point_%02.0f", static_cast<double>(i));
    const std::string single = dir + "/single_" + std::to_string(i);
    // A folder of its own for each point keeps files of an earlier point out of the count and the
    // comparison.
    fs::create_directories(single);
    const ChildRun r = run_program_child(exe, point + "/deck", single);
    if (r.status != 40)
      die("single run " + std::to_string(i) + " ended with status " + std::to_string(r.status));
    b.single_wall += r.wall;
    b.single_cpu += r.cpu;
    b.single_maxrss_kb = std::max(b.single_maxrss_kb, r.maxrss_kb);
    // Walks the files of the single run, so a file found in the band's folder alone is not
    // counted. The two console files are left out of both counts.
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

// One peer in one round: run holds the totals of its whole child process, reading the matrix
// included, while peer holds what it reported about its own phases and result.
struct Sample {
  ChildRun run;
  rp_bench::PeerOut peer;
};

struct Size {
  int size = 0;
  ChildRun solver_run;
  // ours2 keeps its zero defaults unless --two-threads is given, and the rows that use it are
  // printed under the same condition.
  SolverOut ours, ours2;                          // one thread, two threads
  std::vector<ChildRun> whole, whole2, whole_nd;  // whole_nd: --ordering nd at 60 x 60 or less
  // The outer index follows peer_names. An inner list stays empty when the size is beyond that
  // peer's limit, which the table shows as "not run".
  std::vector<std::vector<Sample>> peers;         // per peer, per round
};

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// f picks the number to compare out of each element. An even count averages the middle two: 1, 2,
// 3, 10 gives 2.5. An empty list gives 0 instead of reading past the end.
template <class T, class F>
double median(const std::vector<T>& v, F f) {
  std::vector<double> x;
  for (const T& e : v) x.push_back(f(e));
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  return x.size() % 2 ? x[x.size() / 2] : 0.5 * (x[x.size() / 2 - 1] + x[x.size() / 2]);
}

// The one-minute load average; it stays 0 if the system cannot supply it.
double load_now() {
  double l[3] = {0, 0, 0};
  getloadavg(l, 3);
  return l[0];
}

}  // namespace

// Measures everything first and prints afterwards. Progress goes to standard error during the
// measurements, so standard output can be redirected to get the finished tables alone.
int main(int argc, char** argv) {
  std::string apps, program = "column_sweep_b", band_program = "column_sweep", deck;
  std::vector<int> sizes, band_sizes;
  std::vector<std::string> peer_names{"umfpack",     "mumps-amd",     "mumps-amf",
                                      "mumps-metis", "mumps-sym-amf", "superlu"};
  // Largest grid side at which a peer still runs. A peer without an entry has no limit.
  std::vector<std::pair<std::string, int>> peer_limits{{"superlu", 240}};
  int band_points = 16, repeat = 3;
  bool two_threads = false;
  double band_freq_max = 1e5;
  auto list = [](const char* text) {
    std::vector<std::string> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) v.push_back(item);
    return v;
  };
  // atoi turns text that is not a number into 0, which the check on sizes below then rejects.
  auto ints = [&](const char* text) {
    std::vector<int> v;
    for (const std::string& x : list(text)) v.push_back(std::atoi(x.c_str()));
    return v;
  };
  // Each option takes its value from the next argument. The i + 1 < argc tests make an option
  // without its value fall through to the usage message, just as an unknown one does.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--apps" && i + 1 < argc)
      apps = argv[++i];
    else if (a == "--program" && i + 1 < argc)
      program = argv[++i];
    else if (a == "--deck" && i + 1 < argc)
      deck = argv[++i];
    else if (a == "--sizes" && i + 1 < argc)
      sizes = ints(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--peers" && i + 1 < argc)
      peer_names = list(argv[++i]);
    else if (a == "--peer-limit" && i + 1 < argc) {
      // The given limits replace the default ones and are not added to them: --peer-limit
      // mumps-amd=120 also lifts the limit of 240 on superlu.
      peer_limits.clear();
      for (const std::string& x : list(argv[++i])) {
        // In "superlu=240" the sign is at position 7, so the name is the first 7 characters and
        // the number starts at position 8. Items without a sign are skipped.
        const auto eq = x.find('=');
        if (eq != std::string::npos)
          peer_limits.emplace_back(x.substr(0, eq), std::atoi(x.c_str() + eq + 1));
      }
    } else if (a == "--two-threads")
      two_threads = true;
    else if (a == "--band-sizes" && i + 1 < argc)
      band_sizes = ints(argv[++i]);
    else if (a == "--band-points" && i + 1 < argc)
      band_points = std::atoi(argv[++i]);
    else if (a == "--band-freq-max" && i + 1 < argc)
      band_freq_max = std::atof(argv[++i]);
    else if (a == "--band-program" && i + 1 < argc)
      band_program = argv[++i];
    else
      die("usage: bench_sizes --apps DIR [--program NAME] --deck DECK --sizes 60,120,240 "
          "[--repeat N] [--peers "
          "umfpack,mumps-amd,mumps-amf,mumps-metis,mumps-sym-amf,mumps-sym-metis,superlu] "
          "[--peer-limit superlu=240,...] [--two-threads] "
          "[--band-sizes 60,120 [--band-points 16] [--band-freq-max HZ] [--band-program NAME]]");
  }
  if (apps.empty() || deck.empty() || sizes.empty()) die("need --apps, --deck and --sizes");
  for (int s : sizes)
    if (s < 1) die("sizes are cells a side, at least 1");
  // A band runs from the deck's frequency to the largest one, so it needs at least its two ends.
  // The test comes before the long measurements, and applies even when no band is asked for.
  if (band_points < 2) die("a band has at least 2 points");
  // Program and deck are made absolute because the children work in folders of their own, where a
  // relative path would point elsewhere.
  const std::string exe = fs::absolute(apps).string() + "/" + program;
  deck = fs::absolute(deck).string();
  // The process number in the name keeps two benchmarks running at the same time out of each
  // other's files.
  const std::string scratch =
      fs::temp_directory_path().string() + "/bench_sizes." + std::to_string(getpid());
  auto limit_of = [&](const std::string& peer) {
    for (const auto& [name, lim] : peer_limits)
      if (name == peer) return lim;
    return 1 << 30;
  };
  const double load_start = load_now();

  std::vector<Size> rows;
  for (int size : sizes) {
    Size r;
    r.size = size;
    // Sized before the rounds so that peers[p] exists for every peer, including those skipped at
    // this size.
    r.peers.resize(peer_names.size());
    const std::string dir = scratch + "/" + std::to_string(size);
    fs::create_directories(dir);
    const std::string d = dir + "/deck";
    write_deck(deck, size, d);
    std::fprintf(stderr, "bench_sizes: %d x %d, this solver (load %.1f) ...\n", size, size,
                 load_now());
    rp::SolverChoice one;
    // This child must come before the rounds: with write set it leaves system.bin in dir, the file
    // each peer reads.
    r.ours = in_child<SolverOut>(
        [&](SolverOut& o) { solve_in_child(program, d, dir, one, true, o); }, r.solver_run);
    if (!r.ours.ok) die(std::to_string(size) + ": solver child: " + r.ours.error);
    if (two_threads) {
      // write is false for this second solve, so system.bin keeps the matrix and the reference
      // solution of the first.
      rp::SolverChoice two;
      two.threads = 2;
      ChildRun ignored;
      r.ours2 = in_child<SolverOut>(
          [&](SolverOut& o) { solve_in_child(program, d, dir, two, false, o); }, ignored);
    }
    // Each round takes the program and then every peer once, so a slow change in the machine's
    // load falls on them alike instead of on whichever ran last.
    for (int round = 0; round < repeat; ++round) {
      std::fprintf(stderr, "bench_sizes: %d x %d, round %d: the program (load %.1f) ...\n", size,
                   size, round + 1, load_now());
      fs::create_directories(dir + "/run");
      r.whole.push_back(run_program_child(exe, d, dir + "/run"));
      if (r.whole.back().status != 40)
        die(exe + " ended with status " + std::to_string(r.whole.back().status) + " at " +
            std::to_string(size));
      if (two_threads) {
        r.whole2.push_back(run_program_child(exe, d, dir + "/run", {"--threads", "2"}));
        if (r.whole2.back().status != 40) die("the two-thread run failed");
      }
      // Up to 60 x 60 the default is the row-by-row solver, so the supernodal one is asked for
      // explicitly. On larger grids it is the default already and the extra run would repeat the
      // first.
      if (size <= 60) {
        r.whole_nd.push_back(run_program_child(exe, d, dir + "/run", {"--ordering", "nd"}));
        if (r.whole_nd.back().status != 40) die("the run with --ordering nd failed");
      }
      for (std::size_t p = 0; p < peer_names.size(); ++p) {
        const std::string& name = peer_names[p];
        // The limit itself is still run: with superlu=240 a size of 240 is measured and 241 is
        // not.
        if (size > limit_of(name)) continue;
        std::fprintf(stderr, "bench_sizes: %d x %d, round %d: %s (load %.1f) ...\n", size, size,
                     round + 1, name.c_str(), load_now());
        Sample smp;
        smp.peer = in_child<rp_bench::PeerOut>(
            [&](rp_bench::PeerOut& o) { rp_bench::peer_run(name, dir + "/system.bin", o); },
            smp.run);
        // The second attempt overwrites both the result and the process figures, so the time and
        // memory in the table are those of the 64-bit run alone, without the failed one.
        if (!smp.peer.ok && smp.peer.out_of_memory && name == "umfpack") {
          std::fprintf(stderr, "bench_sizes: UMFPACK out of memory (%s); with 64-bit indices\n",
                       smp.peer.error);
          smp.peer = in_child<rp_bench::PeerOut>(
              [&](rp_bench::PeerOut& o) {
                rp_bench::peer_run("umfpack64", dir + "/system.bin", o);
              },
              smp.run);
        }
        // A failing peer does not stop the benchmark, unlike a failing run of the program. Its
        // sample is still kept, so the table can tell "failed" from "not run".
        if (!smp.peer.ok)
          std::fprintf(stderr, "bench_sizes: %d: %s: %s\n", size, name.c_str(), smp.peer.error);
        r.peers[p].push_back(smp);
      }
    }
    // Removes system.bin and the run's results before the next size, so the disk holds the files
    // of one size at a time.
    fs::remove_all(dir);
    rows.push_back(r);
  }
  std::vector<Band> bands;
  for (int size : band_sizes)
    bands.push_back(measure_band(fs::absolute(apps).string() + "/" + band_program, deck, size,
                                 band_points, band_freq_max, scratch));
  fs::remove_all(scratch);
  if (rows.empty()) die("no size measured");

  const double load_end = load_now();
  // Runs in this process, after the last child has been forked. Its three 1200 x 1200 complex
  // arrays take about 23 MB each, and earlier they would have added to the children's peak memory.
  const double rate_large = kernel_rate(1200);
  std::printf(
      "%s on %s with nx = ny = each size; medians of %d alternating rounds; load "
      "average (1 min) %.2f at the start, %.2f at the end\n\n",
      program.c_str(), deck.c_str(), repeat, load_start, load_end);
  std::printf("| |");
  for (const Size& r : rows) std::printf(" %d × %d |", r.size, r.size);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < rows.size(); ++i) std::printf("---:|");
  std::printf("\n");
  // Prints one table line by calling cell once for each measured size, in the order of the header.
  // The lambdas passed in run at once, so they may refer to locals of the loop around them.
  auto row = [&](const std::string& label, const std::function<std::string(const Size&)>& cell) {
    std::printf("| %s |", label.c_str());
    for (const Size& r : rows) std::printf(" %s |", cell(r).c_str());
    std::printf("\n");
  };
  auto cpu = [](const ChildRun& c) { return c.cpu; };
  auto wall = [](const ChildRun& c) { return c.wall; };
  auto peak = [](const ChildRun& c) { return mb(c.maxrss_kb); };
  row("unknowns n / stored entries of A", [](const Size& r) {
    return std::to_string(r.ours.n) + " / " + std::to_string(r.ours.stored);
  });
  row("**whole run: processor (s)**",
      [&](const Size& r) { return "**" + fmt("%.2f", median(r.whole, cpu)) + "**"; });
  row("whole run: wall (s); of which system (s)", [&](const Size& r) {
    return fmt("%.2f", median(r.whole, wall)) + "; " +
           fmt("%.2f", median(r.whole, [](const ChildRun& c) { return c.sys; }));
  });
  row("**whole run: peak resident (MB)**",
      [&](const Size& r) { return "**" + fmt("%.0f", median(r.whole, peak)) + "**"; });
  // whole_nd is empty for sizes above 60, where nested dissection is what the plain run uses; the
  // cell says so instead of showing zeros.
  row("whole run with --ordering nd (supernodal): processor (s), peak (MB)", [&](const Size& r) {
    if (r.whole_nd.empty()) return std::string("(the default)");
    return fmt("%.2f", median(r.whole_nd, cpu)) + ", " + fmt("%.0f", median(r.whole_nd, peak));
  });
  if (two_threads) {
    row("whole run, --threads 2: wall / processor (s)", [&](const Size& r) {
      return fmt("%.2f", median(r.whole2, wall)) + " / " + fmt("%.2f", median(r.whole2, cpu));
    });
    // Ratio of the two median wall times: 10 s against 6 s gives 1.67.
    row("**two threads: speed-up of the whole run (wall)**", [&](const Size& r) {
      return "**" + fmt("%.2f", median(r.whole, wall) / median(r.whole2, wall)) + "**";
    });
    // Taken from the one solver child per thread count, so these are single measurements and not
    // medians over the rounds.
    row("two threads: numeric step, 1 / 2 threads (s), speed-up", [&](const Size& r) {
      return fmt("%.2f", r.ours.t_num) + " / " + fmt("%.2f", r.ours2.t_num) + ", " +
             fmt("%.2f", r.ours.t_num / r.ours2.t_num);
    });
  }
  row("our solver", [](const Size& r) {
    return std::string(!r.ours.supernodal ? "row by row, minimum degree"
                       : r.ours.symmetric ? "supernodal, nested dissection, symmetric (L D L^T)"
                                          : "supernodal, nested dissection");
  });
  row("assembly / ordering / rest of analysis (s)", [](const Size& r) {
    return fmt("%.2f", r.ours.t_assembly) + " / " + fmt("%.2f", r.ours.t_order) + " / " +
           fmt("%.2f", r.ours.t_analyse);
  });
  row("numeric factorization and solve: wall / processor (s)",
      [](const Size& r) { return fmt("%.2f", r.ours.t_num) + " / " + fmt("%.2f", r.ours.c_num); });
  row("analysis with ordering, processor (s)",
      [](const Size& r) { return fmt("%.2f", r.ours.c_analyse); });
  row("fill: entries of L + U, diagonal once (1e6)",
      [](const Size& r) { return fmt("%.1f", r.ours.fill / 1e6); });
  row("entries kept (U only, explicit zeros included, 1e6); bytes per entry",
      [](const Size& r) { return fmt("%.1f", r.ours.entries_stored / 1e6) + "; 16"; });
  row("factorization: Gflop (8 per complex multiply-add); Gflop/s of processor time",
      [](const Size& r) {
        // A processor time too short to register would divide by zero, so the wall time stands in
        // for it.
        const double t = r.ours.c_num > 0 ? r.ours.c_num : r.ours.t_num;
        return fmt("%.1f", 8 * r.ours.madds / 1e9) + "; " + fmt("%.1f", 8 * r.ours.madds / 1e9 / t);
      });
  row("supernodes; largest front; order", [](const Size& r) {
    return std::to_string(r.ours.nsuper) + "; " + std::to_string(r.ours.max_front) + "; " +
           (r.ours.order_given ? std::string("the grid's dissection")
                               : std::string("minimum degree"));
  });
  row("numeric arrays (MB): all / update-block stack", [](const Size& r) {
    return fmt("%.0f", r.ours.numeric_bytes / 1048576) + " / " +
           fmt("%.0f", r.ours.stack_bytes / 1048576);
  });
  double best_ratio_sum = 0;
  (void)best_ratio_sum;
  for (std::size_t p = 0; p < peer_names.size(); ++p) {
    const std::string& name = peer_names[p];
    // The first round's sample decides whether a peer shows figures in its rows. An empty list
    // gives false before the first element is touched.
    auto ok = [&](const Size& r) { return !r.peers[p].empty() && r.peers[p][0].peer.ok; };
    row("**" + name + ": processor (s)**", [&](const Size& r) {
      if (r.peers[p].empty()) return std::string("not run");
      if (!ok(r)) return std::string("failed");
      return "**" + fmt("%.2f", median(r.peers[p], [](const Sample& s) { return s.run.cpu; })) +
             "**";
    });
    // These times come from the peer's own clock around each phase, so they need not add up to the
    // processor time of the whole child in the row above.
    row(name + ": wall (s): analysis / factor / solve", [&](const Size& r) {
      if (!ok(r)) return std::string("");
      return fmt("%.2f", median(r.peers[p], [](const Sample& s) { return s.peer.t_analysis; })) +
             " / " +
             fmt("%.2f", median(r.peers[p], [](const Sample& s) { return s.peer.t_factor; })) +
             " / " +
             fmt("%.2f", median(r.peers[p], [](const Sample& s) { return s.peer.t_solve; }));
    });
    row(name + ": peak resident (MB); fill (1e6); order", [&](const Size& r) {
      if (!ok(r)) return std::string("");
      // Fill, order and index width are read from the first round; the memory is the median over
      // the rounds.
      const auto& s0 = r.peers[p][0].peer;
      return fmt("%.0f", median(r.peers[p], [](const Sample& s) { return mb(s.run.maxrss_kb); })) +
             "; " + fmt("%.1f", s0.fill / 1e6) + "; " + s0.detail + (s0.wide ? ", 64-bit" : "");
    });
    row(name + ": its solution against ours, max abs(x - z) / max abs(z)", [&](const Size& r) {
      if (!ok(r)) return std::string("");
      // The largest difference over the rounds rather than the median, so one poor solution cannot
      // hide behind good ones.
      double worst = 0;
      for (const Sample& s : r.peers[p]) worst = std::max(worst, s.peer.z_diff);
      return fmt("%.1e", worst);
    });
  }
  // Returns the smallest median among the peers that worked, with its name; an empty name means
  // there was none, and callers test that before using the number. On a tie the peer named first
  // wins, as the comparison is strict.
  auto best_peer = [&](const Size& r, bool by_memory) {
    double best = 1e300;
    std::string who;
    for (std::size_t p = 0; p < peer_names.size(); ++p) {
      if (r.peers[p].empty() || !r.peers[p][0].peer.ok) continue;
      const double v = by_memory
                           ? median(r.peers[p], [](const Sample& s) { return mb(s.run.maxrss_kb); })
                           : median(r.peers[p], [](const Sample& s) { return s.run.cpu; });
      if (v < best) {
        best = v;
        who = peer_names[p];
      }
    }
    return std::make_pair(best, who);
  };
  // Below 1 the program is cheaper than the peer. The program's side is its complete run, assembly
  // included, while the peers start from the assembled matrix.
  row("**whole run / best peer, processor time**", [&](const Size& r) {
    const auto [b, who] = best_peer(r, false);
    if (who.empty()) return std::string("no peer");
    return "**" + fmt("%.2f", median(r.whole, cpu) / b) + "** (" + who + ")";
  });
  row("**whole run / smallest peer, peak memory**", [&](const Size& r) {
    const auto [b, who] = best_peer(r, true);
    if (who.empty()) return std::string("no peer");
    return "**" + fmt("%.2f", median(r.whole, peak) / b) + "** (" + who + ")";
  });
  // The fastest and the smallest peer may be two different ones. With bests of 3.0 s and 200 MB, a
  // run of 2.0 s and 210 MB passes on time (2.0 <= 2.01) but not on memory, and the cell reads
  // "memory MISSED".
  row("goal (time <= 0.67, memory < 1)", [&](const Size& r) {
    const auto [bt, w1] = best_peer(r, false);
    const auto [bm, w2] = best_peer(r, true);
    if (w1.empty()) return std::string("");
    const bool t = median(r.whole, cpu) <= 0.67 * bt, m = median(r.whole, peak) < bm;
    return std::string(t && m ? "met"
                       : t    ? "memory MISSED"
                       : m    ? "time MISSED"
                              : "time and memory MISSED");
  });
  std::printf("\nDense product kernel (%s): %.1f Gflop/s on a 1200 x 1200 x 1200 product.\n",
              rp::dense_kernels().name, rate_large);
  if (bands.empty()) return 0;

  // The first line of the deck is the frequency the band starts from; it is read again here just
  // for the heading below.
  std::ifstream deck_in(deck);
  std::string first;
  std::getline(deck_in, first);
  const double deck_freq = std::atof(first.c_str());

  std::printf(
      "\nBand: %s --band on the deck with nx = ny = each size, %d points from %g to %g Hz "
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
  brow("band: wall / processor (s)",
       [](const Band& b) { return fmt("%.2f", b.band.wall) + " / " + fmt("%.2f", b.band.cpu); });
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
  // Share of the single runs' cost that the band saves: 12 s against 20 s gives 40. The number
  // turns negative when the band costs more.
  brow("**band point cheaper than a single run: processor, wall (%)**", [](const Band& b) {
    return "**" + fmt("%.0f", 100.0 * (1.0 - b.band.cpu / b.single_cpu)) + ", " +
           fmt("%.0f", 100.0 * (1.0 - b.band.wall / b.single_wall)) + "**";
  });
  // The two numbers agree when every result file of the single runs has an identical twin in the
  // band's point folders.
  brow("result files of the single runs equal in the band", [](const Band& b) {
    return std::to_string(b.files_same) + " of " + std::to_string(b.files);
  });
  return 0;
}
