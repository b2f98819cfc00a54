// Assembly timing: the linear-time global_sist against the entry-by-entry
// insertion (global_sist_literal), whose cost grows with the square of the
// stored entries. The literal way is timed on small grids and extrapolated to
// 60 x 60 with the growth exponent of its two largest measured grids.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "fem/fem.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void fill(rp::MaterialCoefficients& mc, int nx, int ny) {
  for (int j = 1; j <= nx; ++j)
    for (int k = 1; k <= ny; ++k) {
      const double v = 1.0 + 0.3 * std::sin(1.3 * j + 2.1 * k);
      mc.lambda1(j, k) = 3.2e9 * v;
      mc.lambda3(j, k) = 6.8e7 * v;
      mc.mu1(j, k) = 1.3e10 * v;
      mc.mu3(j, k) = 1.6e6 * v;
      mc.mu13(j, k) = 0.11 * v;
      mc.b1(j, k) = 3.7e9 * v;
      mc.b2(j, k) = 6.9e8 * v;
      mc.m(j, k) = 7.2e9 * v;
      mc.d3(j, k) = 3.6e8 * v;
      mc.f11(j, k) = 3.5e7 * v;
      mc.f12(j, k) = -7.3e7 * v;
      mc.f22(j, k) = 2.5e9 * v;
    }
}

// Best of `reps` runs, in seconds.
template <class F>
double best_of(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  auto xnod = std::make_unique<rp::XNod>();
  auto mc = std::make_unique<rp::MaterialCoefficients>();
  auto a = std::make_unique<rp::YaleMatrix>();
  std::vector<rp::cplx> rhs(rp::kMaxUnknowns + 1);
  const double omega = 628.3185307179587, h = 0.01;

  struct Row {
    int size, n, nnz;
    double fast, literal;  // seconds; literal < 0: not measured
  };
  std::vector<Row> rows;
  for (int size : {10, 20, 30, 60}) {
    fill(*mc, size, size);
    rp::global_numbering(size, size, *xnod);
    Row row{size, rp::unknowns(size, size), 0, 0.0, -1.0};
    row.fast = best_of(size == 60 ? 10 : 5,
                       [&] { rp::global_sist(omega, size, size, h, *xnod, *mc, *a, rhs.data()); });
    row.nnz = a->stored();
    if (size <= 30) {
      row.literal = best_of(size <= 20 ? 3 : 1, [&] {
        rp::global_sist_literal(omega, size, size, h, *xnod, *mc, *a, rhs.data());
      });
    }
    rows.push_back(row);
  }

  // Growth exponent of the literal way in the stored entries, from the two
  // largest measured grids.
  const Row& r2 = rows[1];
  const Row& r3 = rows[2];
  const double p =
      std::log(r3.literal / r2.literal) / std::log(static_cast<double>(r3.nnz) / r2.nnz);
  const Row& big = rows[3];
  const double extrapolated = r3.literal * std::pow(static_cast<double>(big.nnz) / r3.nnz, p);

  std::printf("| grid | n | stored entries | global_sist (ms) | literal insertion (ms) |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    if (r.literal >= 0)
      std::printf("| %dx%d | %d | %d | %.2f | %.1f |\n", r.size, r.size, r.n, r.nnz, r.fast * 1e3,
                  r.literal * 1e3);
    else
      std::printf("| %dx%d | %d | %d | %.2f | ~%.0f (extrapolated) |\n", r.size, r.size, r.n, r.nnz,
                  r.fast * 1e3, extrapolated * 1e3);
  }
  std::printf(
      "\nliteral growth: time ~ (stored entries)^%.2f; 60x60 estimate %.0f s, %.0fx the fast way\n",
      p, extrapolated, extrapolated / big.fast);
  return 0;
}
