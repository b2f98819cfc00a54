// The product kernel of the blocked numeric factorization on its own, with
// every operand in the caches: the rate of complex multiply-adds for blocks
// of `rows` accumulator rows, `t` source rows and `cols` columns, the columns
// consecutive in the accumulator or every other one (gathered), at each
// kernel level this processor offers, beside the register-only peak.
//
//   bench_lu_kernel [cols]   (default 150, about the average of the 60 x 60 systems)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sparse/lu_kernels.hpp"
#include "sparse/sparse_internal.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const rp::LuKernels& kernels(int level) {
  return level == 3   ? rp::lu_kernels_avx512
         : level == 2 ? rp::lu_kernels_avx2
                      : rp::lu_kernels_sse2;
}

// Best of five, in 1e9 multiply-adds per second.
double rate(int level, int rows, int t, int cols, bool gathered) {
  const int stride = gathered ? 2 : 1;
  const int width = cols * stride + 8;
  std::vector<double> x(2 * static_cast<std::size_t>(width) * rows, 1.0);
  std::vector<double> u(2 * static_cast<std::size_t>(cols) * t, 1e-3);
  std::vector<int> idx(static_cast<std::size_t>(cols));
  for (int q = 0; q < cols; ++q) idx[static_cast<std::size_t>(q)] = q * stride;
  std::vector<double*> xs(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) xs[static_cast<std::size_t>(r)] = x.data() + 2 * width * r;
  std::vector<const double*> us(static_cast<std::size_t>(t));
  for (int p = 0; p < t; ++p) us[static_cast<std::size_t>(p)] = u.data() + 2 * cols * p;
  std::vector<rp::LFactor> l(static_cast<std::size_t>(rows) * t);
  for (auto& f : l) f = {1e-3, -1e-3, ~std::uint64_t{0}};
  std::vector<const rp::LFactor*> ls(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) ls[static_cast<std::size_t>(r)] = l.data() + t * r;
  std::vector<int> p0(static_cast<std::size_t>(rows), 0);
  rp::BlockArgs a;
  a.rows = rows;
  a.x = xs.data();
  a.p0 = p0.data();
  a.t = t;
  a.u = us.data();
  a.cols = cols;
  a.idx = gathered ? idx.data() : nullptr;
  a.first = 0;
  a.increasing = true;
  a.l = ls.data();
  const double per_call = static_cast<double>(rows) * t * cols;
  const long calls = std::max(1L, static_cast<long>(2e8 / per_call));
  double best = 1e300;
  for (int k = 0; k < 5; ++k) {
    const auto t0 = Clock::now();
    for (long c = 0; c < calls; ++c) kernels(level).block(a);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return per_call * static_cast<double>(calls) / best / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int cols = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
  const int widest = rp::lu_widest_kernel_level();
  std::printf("Product kernel in the caches, %d columns, 1e9 complex multiply-adds per second\n\n",
              cols);
  std::printf("| level | rows | source rows t | consecutive columns | gathered columns |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (int level = 1; level <= widest; ++level)
    for (int rows : {1, 2, 4, 8, 16})
      for (int t : {1, 4, 8, 16, 32})
        std::printf("| %s | %d | %d | %.2f | %.2f |\n", rp::lu_kernel_name(level), rows, t,
                    rate(level, rows, t, cols, false), rate(level, rows, t, cols, true));
  std::printf("\nRegister-only peak of the same multiply-add (1e9/s):");
  for (int level = 1; level <= widest; ++level) {
    double best = 0;
    for (int k = 0; k < 5; ++k) {
      const auto t0 = Clock::now();
      const double m = rp::lu_kernel_peak(level, 100'000'000);
      best = std::max(best, m / std::chrono::duration<double>(Clock::now() - t0).count() / 1e9);
    }
    std::printf(" %s %.2f", rp::lu_kernel_name(level), best);
  }
  std::printf("\n");
  return 0;
}
