// The supernodal solver's numeric step on the uniform deck at one grid size
// (nx = ny = size), as a run takes it (the grid's nested dissection), at
// several thread counts: rounds that alternate the thread counts, each run
// with a solver of its own (the analysis, loading the values, the
// factorization with the solve in a fresh arena, as in a program's run,
// then loading and solving again in the same arena: the numeric step
// without the system's clearing of fresh pages, which varies with the state
// of the machine's memory far more than the step itself). Per thread count
// and arena: medians of wall and processor time of the analysis, the
// loading and the factorization with the solve, the rate of the
// factorization's operations against the dense product's (1200 x 1200 x
// 1200, the same process, the same kernels), the speed-up against the first
// thread count, whether the solution has the bits of the first count (its
// hash printed, to compare builds) and the process's peak resident size (the
// largest of the runs; the peak of each thread count is the programs' own).
//
//   bench_numeric [--size 240] [--threads 1,2,4,8] [--rounds 3]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/uniform_system.hpp"
#include "driver/case_system.hpp"
#include "driver/solver_choice.hpp"
#include "sparse/dense_kernels.hpp"
#include "sparse/solver.hpp"

namespace {

using rp::cplx;
using Clock = std::chrono::steady_clock;

double wall_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}
double load1() {
  double l[3] = {0, 0, 0};
  getloadavg(l, 3);
  return l[0];
}

// The dense product's rate (Gflop/s of processor time), best of 3.
double dense_rate() {
  const rp::DenseKernels& k = rp::dense_kernels();
  const int s = 1200;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<rp::dcplx> a(static_cast<std::size_t>(s) * s), b(a.size()), c(a.size());
  for (auto* v : {&a, &b, &c})
    for (auto& x : *v) x = rp::dcplx(u(gen), u(gen));
  std::vector<double> ap(rp::dense_apack_doubles(k)), bp(rp::dense_bpack_doubles(k));
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    const double t0 = cpu_now();
    k.gemm(s, s, s, a.data(), s, b.data(), s, false, c.data(), s, ap.data(), bp.data());
    best = std::max(best, 8.0 * s * s * s / (cpu_now() - t0) / 1e9);
  }
  return best;
}

std::uint64_t fnv(const void* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

struct Count {
  int threads = 1;
  std::vector<double> analysis_wall, analysis_cpu;
  std::vector<double> load_wall[2], load_cpu[2], num_wall[2], num_cpu[2];  // fresh arena, reused
  std::uint64_t hash = 0;
  long peak_kb = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int size = 240, rounds = 3;
  std::vector<int> threads{1, 2, 4, 8};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      size = std::atoi(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      threads.clear();
      std::stringstream list(argv[++i]);
      for (std::string x; std::getline(list, x, ',');) threads.push_back(std::atoi(x.c_str()));
    } else {
      std::fprintf(stderr, "usage: bench_numeric [--size 240] [--threads 1,2,4,8] [--rounds 3]\n");
      return 2;
    }
  }
  std::printf("load average at the start %.2f\n", load1());
  const double rate = dense_rate();
  std::printf("dense product 1200^3 (%s): %.1f Gflop/s of processor time\n",
              rp::dense_kernels().name, rate);
  const auto cs = system_of(size);
  const rp::YaleMatrix& a = cs->a;
  const int n = a.n;
  const rp::SparseMatrixRef ref{n, a.ia.p(), a.ja.p(), a.avec.p()};
  std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
  double ops = 0;
  // rounds alternate the thread counts; each run has a solver of its own
  // (analysis, a fresh arena), as a program's run has
  std::vector<Count> counts;
  for (const int t : threads) {
    counts.emplace_back();
    counts.back().threads = t;
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t q = 0; q < counts.size(); ++q) {
      // each round starts with another count
      Count& c = counts[(q + static_cast<std::size_t>(r)) % counts.size()];
      auto solver = std::make_unique<rp::Solver>();
      rp::SolverChoice choice;
      choice.threads = c.threads;
      const rp::SolverOptions opt = rp::solver_options(choice, size, size, rp::TestKind::specified);
      double c0 = cpu_now();
      auto t0 = Clock::now();
      rp::SolverStatus st = solver->analyse(ref, opt);
      c.analysis_wall.push_back(wall_since(t0));
      c.analysis_cpu.push_back(cpu_now() - c0);
      // the first solve in a fresh arena, then one in the same arena (its
      // pages resident: the numeric step alone)
      for (int again = 0; again < 2 && st.ok(); ++again) {
        c0 = cpu_now();
        t0 = Clock::now();
        st = solver->load(ref);
        c.load_wall[again].push_back(wall_since(t0));
        c.load_cpu[again].push_back(cpu_now() - c0);
        c0 = cpu_now();
        t0 = Clock::now();
        if (st.ok()) st = solver->factor_solve(cs->rhs.p(), z.data());
        c.num_wall[again].push_back(wall_since(t0));
        c.num_cpu[again].push_back(cpu_now() - c0);
      }
      if (!st.ok()) {
        std::fprintf(stderr, "bench_numeric: the solve failed, flag %d\n", st.flag);
        return 1;
      }
      const std::uint64_t h = fnv(z.data() + 1, sizeof(cplx) * static_cast<std::size_t>(n));
      if (c.hash != 0 && c.hash != h)
        std::printf("threads %d: round %d gave other bits\n", c.threads, r);
      c.hash = h;
      ops = solver->figures().operations;
    }
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%d x %d: %d unknowns, %.1f Gflop; %d rounds; peak resident %.0f MB\n", size, size, n,
              8 * ops / 1e9, rounds, static_cast<double>(ru.ru_maxrss) / 1024);
  std::printf(
      "| threads | arena | analysis wall / cpu (s) | load wall / cpu (s) | factor+solve wall / cpu "
      "(s) | Gflop/s cpu | of dense | speed-up (wall) | z |\n"
      "|---:|---|---|---|---|---:|---:|---:|---|\n");
  for (int again = 0; again < 2; ++again) {
    const double base = median(counts[0].num_wall[again]);
    for (const Count& c : counts) {
      const double nw = median(c.num_wall[again]), nc = median(c.num_cpu[again]);
      std::printf(
          "| %d | %s | %.3f / %.3f | %.3f / %.3f | %.3f / %.3f | %.1f | %.2f | %.2f | %s |\n",
          c.threads, again ? "reused" : "fresh", median(c.analysis_wall), median(c.analysis_cpu),
          median(c.load_wall[again]), median(c.load_cpu[again]), nw, nc, 8 * ops / nc / 1e9,
          8 * ops / nc / 1e9 / rate, base / nw, c.hash == counts[0].hash ? "same" : "DIFFERENT");
    }
  }
  std::printf("solution's hash (FNV-1a of z's bytes): %016llx\n",
              static_cast<unsigned long long>(counts[0].hash));
  std::printf("load average at the end %.2f\n", load1());
  return 0;
}
