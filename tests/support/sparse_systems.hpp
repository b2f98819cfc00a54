// Small sparse systems for the solver tests: Yale matrices built from dense
// tables or from the finite-element coupling rule, dense reference solves and
// residuals. Everything is 1-based like the solver.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/types.hpp"
#include "fem/fem.hpp"

namespace rp_test {

using cplx = std::complex<double>;

// A matrix in compressed-row storage with 1-based vectors (index 0 unused).
struct Csr {
  int n = 0;
  std::vector<std::int32_t> ia, ja;
  std::vector<cplx> av;
  int nnz() const { return ia[static_cast<std::size_t>(n) + 1] - 1; }
};

// Builds a Csr from rows of (column, value) pairs given in storage order.
inline Csr csr_from_rows(const std::vector<std::vector<std::pair<int, cplx>>>& rows) {
  Csr a;
  a.n = static_cast<int>(rows.size());
  a.ia.assign(static_cast<std::size_t>(a.n) + 2, 0);
  a.ja.assign(1, 0);
  a.av.assign(1, cplx{});
  a.ia[1] = 1;
  for (int i = 1; i <= a.n; ++i) {
    for (const auto& [c, v] : rows[static_cast<std::size_t>(i - 1)]) {
      a.ja.push_back(c);
      a.av.push_back(v);
    }
    a.ia[static_cast<std::size_t>(i) + 1] = static_cast<std::int32_t>(a.ja.size());
  }
  return a;
}

// Pattern-only matrix (all values 1) from lists of columns per row.
inline Csr csr_pattern(const std::vector<std::vector<int>>& cols) {
  std::vector<std::vector<std::pair<int, cplx>>> rows;
  for (const auto& r : cols) {
    rows.emplace_back();
    for (int c : r) rows.back().emplace_back(c, cplx{1.0, 0.0});
  }
  return csr_from_rows(rows);
}

// Dense n x n copy (1-based), duplicates summed.
inline std::vector<std::vector<cplx>> dense(const Csr& a) {
  std::vector<std::vector<cplx>> d(static_cast<std::size_t>(a.n) + 1,
                                   std::vector<cplx>(static_cast<std::size_t>(a.n) + 1));
  for (int i = 1; i <= a.n; ++i)
    for (int j = a.ia[i]; j < a.ia[i + 1]; ++j) d[i][a.ja[j]] += a.av[j];
  return d;
}

// Dense solve with partial pivoting (reference only).
inline std::vector<cplx> dense_solve(std::vector<std::vector<cplx>> m, std::vector<cplx> b) {
  const int n = static_cast<int>(m.size()) - 1;
  for (int k = 1; k <= n; ++k) {
    int p = k;
    for (int i = k + 1; i <= n; ++i)
      if (std::abs(m[i][k]) > std::abs(m[p][k])) p = i;
    std::swap(m[k], m[p]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i <= n; ++i) {
      const cplx f = m[i][k] / m[k][k];
      for (int j = k; j <= n; ++j) m[i][j] -= f * m[k][j];
      b[i] -= f * b[k];
    }
  }
  for (int k = n; k >= 1; --k) {
    cplx s = b[k];
    for (int j = k + 1; j <= n; ++j) s -= m[k][j] * b[j];
    b[k] = s / m[k][k];
  }
  return b;
}

// max_i |(A z - b)_i| / (max_i sum_j |a_ij| |z_j| + max |b_i|): a scaled
// backward-error measure, near machine precision for a stable solve.
inline double scaled_residual(const Csr& a, const cplx* z, const cplx* b, bool transpose = false) {
  std::vector<cplx> r(static_cast<std::size_t>(a.n) + 1);
  std::vector<double> s(static_cast<std::size_t>(a.n) + 1);
  for (int i = 1; i <= a.n; ++i)
    for (int j = a.ia[i]; j < a.ia[i + 1]; ++j) {
      const int row = transpose ? a.ja[j] : i;
      const int col = transpose ? i : a.ja[j];
      r[row] += a.av[j] * z[col];
      s[row] += std::abs(a.av[j]) * std::abs(z[col]);
    }
  double num = 0, den = 0, bmax = 0;
  for (int i = 1; i <= a.n; ++i) {
    num = std::max(num, std::abs(r[i] - b[i]));
    den = std::max(den, s[i]);
    bmax = std::max(bmax, std::abs(b[i]));
  }
  return num / (den + bmax);
}

// Random complex matrix with a random symmetric pattern (diagonal included)
// and a dominant diagonal, so that elimination without pivoting is stable.
inline Csr random_symmetric_pattern(int n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::bernoulli_distribution keep(density);
  std::vector<std::set<int>> adj(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) {
    adj[i].insert(i);
    for (int j = i + 1; j <= n; ++j)
      if (keep(gen)) {
        adj[i].insert(j);
        adj[j].insert(i);
      }
  }
  std::vector<std::vector<std::pair<int, cplx>>> rows;
  for (int i = 1; i <= n; ++i) {
    rows.emplace_back();
    // columns in a shuffled order: the solver must not rely on sorted rows
    std::vector<int> c(adj[i].begin(), adj[i].end());
    std::shuffle(c.begin(), c.end(), gen);
    for (int j : c) {
      const cplx v = j == i ? cplx(2.0 * static_cast<double>(adj[i].size()) + 2.0, u(gen))
                            : cplx(u(gen), u(gen));
      rows.back().emplace_back(j, v);
    }
  }
  return csr_from_rows(rows);
}

// The eighteen coefficients of one cell, in the order of the shared record.
struct CellCoefficients {
  double v[18] = {};
};

// Coefficients of a "cell11" record of expected.json.
inline CellCoefficients cell_from_json(const nlohmann::json& c11) {
  static const char* names[18] = {"lambda1", "lambda3", "mu1", "mu3", "mu13", "b1",
                                  "b2",      "m",       "d3",  "p11", "p12",  "p13",
                                  "p22",     "p23",     "p33", "f11", "f12",  "f22"};
  CellCoefficients c;
  for (int i = 0; i < 18; ++i) c.v[i] = c11.at(names[i]).get<double>();
  return c;
}

// The same cell without fluid viscosity: the fluid-solid friction vanishes
// (f12 = f22 = 0) and f11 keeps twice the solid-solid friction b13, which is
// f11 - fsum of the record.
inline CellCoefficients without_viscosity(CellCoefficients c, double fsum) {
  const double b13 = c.v[15] - fsum;
  c.v[15] = 2.0 * b13;
  c.v[16] = 0.0;
  c.v[17] = 0.0;
  return c;
}

// Assembled finite-element system of an nx x ny grid whose cells all carry
// the coefficients c, at angular frequency omega and cell side h.
// Rows of a chain of n unknowns (diagonal (4, 1), couplings -1 to the
// neighbours) whose unknown `alone` holds only a zero diagonal: singular,
// with the failing pivot at that unknown whatever the order.
inline std::vector<std::vector<std::pair<int, cplx>>> chain_with_zero_unknown(int n, int alone) {
  std::vector<std::vector<std::pair<int, cplx>>> rows;
  for (int i = 1; i <= n; ++i) {
    rows.emplace_back();
    if (i == alone) {
      rows.back().emplace_back(alone, cplx(0, 0));
      continue;
    }
    rows.back().emplace_back(i, cplx(4, 1));
    if (i > 1 && i - 1 != alone) rows.back().emplace_back(i - 1, cplx(-1, 0));
    if (i < n && i + 1 != alone) rows.back().emplace_back(i + 1, cplx(-1, 0));
  }
  return rows;
}

struct FeSystem {
  Csr a;
  std::vector<cplx> rhs;
};
inline FeSystem fe_system(int nx, int ny, double h, double omega, const CellCoefficients& c) {
  auto mc = std::make_unique<rp::MaterialCoefficients>();
  rp::CellArray* arr[18] = {&mc->lambda1, &mc->lambda3, &mc->mu1, &mc->mu3, &mc->mu13, &mc->b1,
                            &mc->b2,      &mc->m,       &mc->d3,  &mc->p11, &mc->p12,  &mc->p13,
                            &mc->p22,     &mc->p23,     &mc->p33, &mc->f11, &mc->f12,  &mc->f22};
  for (int i = 0; i < 18; ++i) arr[i]->fill(c.v[i]);
  auto xnod = std::make_unique<rp::XNod>();
  rp::global_numbering(nx, ny, *xnod);
  auto y = std::make_unique<rp::YaleMatrix>();
  const int n = rp::unknowns(nx, ny);
  FeSystem s;
  s.rhs.assign(static_cast<std::size_t>(n) + 1, cplx{});
  rp::zero_inertia(nx, ny, *mc);
  rp::global_sist(omega, nx, ny, h, *xnod, *mc, *y, s.rhs.data());
  s.a.n = n;
  s.a.ia.assign(y->ia.p(), y->ia.p() + n + 2);
  const int nnz = y->ia(n + 1) - 1;
  s.a.ja.assign(y->ja.p(), y->ja.p() + nnz + 1);
  s.a.av.assign(y->avec.p(), y->avec.p() + nnz + 1);
  return s;
}

}  // namespace rp_test
