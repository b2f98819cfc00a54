#include "driver/graded.hpp"

#include <cmath>

namespace rp {
namespace {

// Largest mu of F s = mu C s for the 3 x 3 symmetric C (positive definite)
// and F: the largest eigenvalue of L^-1 F L^-T, C = L L^T, by Jacobi sweeps.
double largest_generalized(const double C[3][3], const double F[3][3]) {
  double L[3][3] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = C[i][j];
      for (int p = 0; p < j; ++p) s -= L[i][p] * L[j][p];
      L[i][j] = i == j ? std::sqrt(s) : s / L[j][j];
    }
  }
  // X = L^-1 F, then B = X L^-T (forward substitutions)
  double X[3][3], B[3][3];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) {
      double s = F[i][c];
      for (int p = 0; p < i; ++p) s -= L[i][p] * X[p][c];
      X[i][c] = s / L[i][i];
    }
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 3; ++i) {
      double s = X[r][i];
      for (int p = 0; p < i; ++p) s -= L[i][p] * B[r][p];
      B[r][i] = s / L[i][i];
    }
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = B[0][1] * B[0][1] + B[0][2] * B[0][2] + B[1][2] * B[1][2];
    if (off == 0.0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (B[p][q] == 0.0) continue;
        const double theta = (B[q][q] - B[p][p]) / (2.0 * B[p][q]);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double bkp = B[k][p], bkq = B[k][q];
          B[k][p] = c * bkp - s * bkq;
          B[k][q] = s * bkp + c * bkq;
        }
        for (int k = 0; k < 3; ++k) {
          const double bpk = B[p][k], bqk = B[q][k];
          B[p][k] = c * bpk - s * bqk;
          B[q][k] = s * bpk + c * bqk;
        }
      }
    }
  }
  return std::fmax(B[0][0], std::fmax(B[1][1], B[2][2]));
}

}  // namespace

void cell_diffusion_lengths(int nx, int ny, double omega, const MaterialCoefficients& mc,
                            CellArray& delta) {
  delta.size_for(nx, ny);
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const double c13 = mc.d3(j, k) + mc.mu13(j, k);
      const double C[3][3] = {{mc.lambda1(j, k) + 2.0 * mc.mu1(j, k), mc.b1(j, k), c13},
                              {mc.b1(j, k), mc.m(j, k), mc.b2(j, k)},
                              {c13, mc.b2(j, k), mc.lambda3(j, k) + 2.0 * mc.mu3(j, k)}};
      const double f11 = mc.f11(j, k), f12 = mc.f12(j, k), f22 = mc.f22(j, k);
      const double F[3][3] = {{f11, -f12, -f11}, {-f12, f22, f12}, {-f11, f12, f11}};
      const double mu = largest_generalized(C, F);
      // kappa = sqrt(i omega mu): decay length 1 / Re kappa = sqrt(2 / (omega mu))
      delta(j, k) = std::sqrt(2.0 / (omega * mu));
    }
  }
}

}  // namespace rp
