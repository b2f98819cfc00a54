// Random porosity fields of n x n cells for the tests: a sum of Fourier
// modes (a, b) of the sample with normal amplitudes times gain(a, b) and
// uniform phases, scaled to a mean and a spread and clipped.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace rp_test {

// phiw(j, k) of the field (j, k = 1..n).
inline std::function<double(int, int)> fourier_field(int n, unsigned seed,
                                                     const std::function<double(int, int)>& gain,
                                                     double mean, double spread, double lo,
                                                     double hi) {
  constexpr double kTwoPi = 6.283185307179586;
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> phase(0.0, kTwoPi);
  std::vector<double> field(static_cast<std::size_t>(n * n), 0.0);
  for (int a = 0; a <= n / 2; ++a)
    for (int b = -n / 2; b <= n / 2; ++b) {
      if (a == 0 && b <= 0) continue;
      const double amp = g(rng) * gain(a, b);
      const double ph = phase(rng);
      for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= n; ++j)
          field[static_cast<std::size_t>((k - 1) * n + j - 1)] +=
              amp * std::cos(kTwoPi * (a * j + b * k) / n + ph);
    }
  const double cells = static_cast<double>(field.size());
  double m = 0, s = 0;
  for (double x : field) m += x / cells;
  for (double x : field) s += (x - m) * (x - m) / cells;
  for (double& x : field) x = std::clamp(mean + spread * (x - m) / std::sqrt(s), lo, hi);
  return [field, n](int j, int k) { return field[static_cast<std::size_t>((k - 1) * n + j - 1)]; };
}

}  // namespace rp_test
