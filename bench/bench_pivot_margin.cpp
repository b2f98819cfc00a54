// Measures |pivot| / (largest |entry| of the pivot's row of A) over the
// eliminations of assembled finite-element systems, with only the exact-zero
// pivot rule active: well-posed systems (uniform cells of the example cases,
// a range of frequencies and cell sizes) against systems that are singular in
// exact arithmetic (no fluid viscosity, or zero frequency, on grids with
// interior vertices). The relative pivot threshold of the factorization must
// lie between the two groups. Run: bench_pivot_margin (about a minute).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"
#include "support/cases.hpp"
#include "support/sparse_systems.hpp"

namespace {

using rp_test::cplx;

struct Result {
  double min_ratio = 0;
  int k_min = 0;
  int flag = 0;
  double resid = 0;
};

// Orders and factorizes s with only the exact-zero pivot rule.
Result measure(const rp_test::FeSystem& s, rp::WorkSpace& ws) {
  const int n = s.a.n;
  std::vector<std::int32_t> c(static_cast<std::size_t>(n) + 1), ic(c.size());
  std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
  auto a = s.a;
  int flag = 0, esp = 0;
  rp::zodrv(n, a.ia.data(), a.ja.data(), a.av.data(), c.data(), ic.data(), rp::kWorkSize, ws, 1,
            flag);
  rp::zndrv(n, c.data(), c.data(), ic.data(), a.ia.data(), a.ja.data(), a.av.data(), s.rhs.data(),
            z.data(), rp::kWorkSize, ws, esp, 5, flag, rp::LuOptions{});
  ws.reuse_as_complex(static_cast<std::size_t>(rp::lu_factors(n, rp::kWorkSize, ws).lv),
                      static_cast<std::size_t>(rp::kWorkSize));
  const rp::LuFactors f = rp::lu_factors(n, rp::kWorkSize, ws);
  Result r;
  rp::LuOptions options;
  options.pivot_tol = 0.0;
  rp::znnf(n, c.data(), c.data(), ic.data(), a.ia.data(), a.ja.data(), a.av.data(), z.data(),
           s.rhs.data(), f.lrow, f.lcol, f.lval, f.nl, f.dinv, f.urow, f.ucol, f.uval, f.uval_cap,
           f.xrow, f.ywork, r.flag, options);
  // Pivot k is 1/dinv(k); the pivot that stopped a run is exactly zero.
  const int kend = r.flag == 0 ? n : r.flag - 8 * n;
  r.min_ratio = INFINITY;
  for (int k = 1; k <= kend; ++k) {
    const int row = c[static_cast<std::size_t>(k)];
    double rowmax = 0;
    for (int j = a.ia[row]; j < a.ia[row + 1]; ++j) rowmax = std::max(rowmax, std::abs(a.av[j]));
    const double p = k < kend || r.flag == 0 ? 1.0 / std::abs(f.dinv[k]) : 0.0;
    if (p / rowmax < r.min_ratio) {
      r.min_ratio = p / rowmax;
      r.k_min = k;
    }
  }
  r.resid = r.flag == 0 ? rp_test::scaled_residual(s.a, z.data(), s.rhs.data()) : NAN;
  return r;
}

}  // namespace

int main() {
  const std::vector<std::string> cases = {"a_permafrost_uniform_20", "b_shaley_uniform_20_t",
                                          "e_permafrost_uniform_60"};
  const std::vector<double> freqs = {1e-3, 1e-1, 10.0, 100.0, 1e4};
  const std::vector<double> hs = {1e-4, 1e-3, 1e-2, 1e-1, 1.0};
  static rp::WorkSpace ws(rp::kWorkSize);
  double well_min = INFINITY, sing_max = 0;
  std::printf("%-26s %5s %-12s %9s %9s %12s %7s %6s %10s\n", "case", "grid", "kind", "freq", "h",
              "min ratio", "at k", "flag", "residual");
  for (const auto& name : cases) {
    const auto e = rp_test::expected(name);
    const auto cell = rp_test::cell_from_json(e["cell11"]);
    const auto dry =
        rp_test::without_viscosity(cell, e["cell11_intermediate"]["fsum"].get<double>());
    for (int g : {1, 3, 20, 60}) {
      for (double f : freqs) {
        for (double h : hs) {
          if (g == 60 && !(f == 1e-3 && (h == 1e-4 || h == 1.0))) continue;
          for (int kind = 0; kind < 3; ++kind) {
            // 0: well-posed, 1: eta = 0, 2: zero frequency (once per grid and h)
            if (kind == 2 && f != freqs.front()) continue;
            const double omega = kind == 2 ? 0.0 : 2.0 * std::numbers::pi * f;
            const auto s = rp_test::fe_system(g, g, h, omega, kind == 1 ? dry : cell);
            const Result r = measure(s, ws);
            const char* kn = kind == 0 ? "well-posed" : kind == 1 ? "eta=0" : "freq=0";
            std::printf("%-26s %2dx%-2d %-12s %9.1e %9.1e %12.3e %7d %6d %10.2e\n", name.c_str(), g,
                        g, kn, kind == 2 ? 0.0 : f, h, r.min_ratio, r.k_min, r.flag, r.resid);
            // Without friction the fluid field keeps a divergence-free kernel
            // only on grids with interior vertices; a single cell stays regular.
            if (kind == 0 || g == 1)
              well_min = std::min(well_min, r.min_ratio);
            else
              sing_max = std::max(sing_max, r.min_ratio);
          }
        }
      }
    }
  }
  std::printf("smallest ratio, well-posed: %.3e\nlargest ratio, singular:    %.3e\n", well_min,
              sing_max);
  std::printf("threshold in use:           %.3e\n", rp::kPivotTol);
  return 0;
}
