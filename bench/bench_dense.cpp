// Rate of the dense block kernels: the register tile on cached operands, and
// C = C - A op(B) at several shapes (real flops: 8 per complex multiply-add),
// best of a few repetitions, at every level the processor offers.
//
//   bench_dense [--sizes 64,128,256,512,1024,2048]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sparse/dense_kernels.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using rp::dcplx;

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{64, 128, 256, 512, 1024, 2048};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream ss(argv[++i]);
      std::string item;
      while (std::getline(ss, item, ',')) sizes.push_back(std::atoi(item.c_str()));
    } else {
      std::fprintf(stderr, "usage: bench_dense [--sizes 64,128,...]\n");
      return 2;
    }
  }
  // The call without an argument gives the widest level this loop goes up to, so levels 1 to
  // widest are measured in turn.
  const int widest = rp::dense_kernels().level;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int level = 1; level <= widest; ++level) {
    const rp::DenseKernels& k = rp::dense_kernels(level);
    double best = 0;
    for (int r = 0; r < 5; ++r) {
      const auto t0 = Clock::now();
      // The pass count shrinks as the tile area grows, so levels with different tiles do similar
      // work. For an 8 x 3 tile it is 2000000 / 24 = 83333, times 16 = 1333328.
      const double madds = k.peak(2'000'000 / (k.mr * k.nr) * 16);
      best = std::max(best, 8 * madds / seconds(t0) / 1e9);
    }
    std::printf("%s (tile %d x %d): register tile %.1f Gflop/s\n", k.name, k.mr, k.nr, best);
    std::vector<double> ap(rp::dense_apack_doubles(k)), bp(rp::dense_bpack_doubles(k));
    std::printf("| m = n | k | op(B) | Gflop/s |\n|---:|---:|---|---:|\n");
    for (int s : sizes) {
      // The second depth caps k at 128. For s of 128 or less both depths are equal, so those sizes
      // are measured and printed twice.
      for (int depth : {s, std::min(s, 128)}) {
        for (bool bt : {false, true}) {
          // b holds s * depth entries in both forms; only its leading dimension changes, s for B^T
          // and depth for B.
          std::vector<dcplx> a(static_cast<std::size_t>(s) * depth), b(a.size()),
              c(static_cast<std::size_t>(s) * s);
          for (auto& x : a) x = dcplx(u(gen), u(gen));
          for (auto& x : b) x = dcplx(u(gen), u(gen));
          for (auto& x : c) x = dcplx(u(gen), u(gen));
          double t = 1e30;
          // Small shapes are repeated to give a measurable time: s = depth = 64 gives 2e8 /
          // 262144, so 762 calls, while 2048 cubed gives 0 and is raised to 1. The product is
          // formed in double because 2048 cubed does not fit an int.
          const int reps = std::max(1, static_cast<int>(2e8 / (double(s) * s * depth)));
          for (int r = 0; r < 3; ++r) {
            const auto t0 = Clock::now();
            // c is not reset between calls, so each one subtracts the same product again.
            for (int q = 0; q < reps; ++q)
              k.gemm(s, s, depth, a.data(), s, b.data(), bt ? s : depth, bt, c.data(), s, ap.data(),
                     bp.data());
            t = std::min(t, seconds(t0) / reps);
          }
          std::printf("| %d | %d | %s | %.1f |\n", s, depth, bt ? "B^T" : "B",
                      8.0 * s * s * depth / t / 1e9);
        }
      }
    }
  }
  return 0;
}
