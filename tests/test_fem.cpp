// Finite elements: global numbering, element system, Yale assembly, and a
// dense solve of small assembled systems against the example cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/complex_ops.hpp"
#include "fem/fem.hpp"
#include "fem/solution.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/forms.hpp"

namespace {

using rp::cplx;
using rp::kLocal;

// Large records shared by all tests (allocated once).
rp::XNod& xnod_table() {
  // The record lives on the heap behind a function-local static, so it is built at the first call
  // and kept until the program ends. Tests therefore see whatever an earlier test left in it, and
  // each one has to fill the rows it reads.
  static auto x = std::make_unique<rp::XNod>();
  return *x;
}
rp::MaterialCoefficients& coefs() {
  // Same lifetime as the numbering table. Cells outside the grid a test fills keep the values of
  // earlier tests, so a test must set all cells of its own grid before assembling.
  static auto m = std::make_unique<rp::MaterialCoefficients>();
  return *m;
}
rp::YaleMatrix& matrix_fast() {
  // Holds the result of global_sist. It is separate from matrix_literal so that both assemblies of
  // one case can be held side by side and compared.
  static auto a = std::make_unique<rp::YaleMatrix>();
  return *a;
}
rp::YaleMatrix& matrix_literal() {
  static auto a = std::make_unique<rp::YaleMatrix>();
  return *a;
}
cplx* rhs_fast() {
  // One element more than the largest number of unknowns, because unknowns are numbered from 1 and
  // entry 0 stays unused.
  static std::vector<cplx> r(rp::kMaxUnknowns + 1);
  return r.data();
}
cplx* rhs_literal() {
  static std::vector<cplx> r(rp::kMaxUnknowns + 1);
  return r.data();
}

// The eighteen coefficients of one cell.
using Coef = rp::CellCoefficients;

void set_cell(rp::MaterialCoefficients& mc, int j, int k, const Coef& c) {
  rp::store_cell(mc, j, k, c);
}

// Distinct coefficients of realistic size, so that a swapped coefficient,
// table entry or sign shows up in the entries.
constexpr Coef kCell{3.1e9,  1.7e9,  4.3e9, 2.9e9,  0.7e9, 2.3e9, 1.3e9, 5.9e9,  0.37e9,
                     2015.0, 1034.0, -39.0, 8611.0, -34.0, 131.0, 3.5e7, -7.3e7, 2.45e9};
constexpr double kScale = 1e10;  // bound of the stiffness coefficients above
constexpr double kOmega = 628.3185307179587;
constexpr double kH = 0.01;

// Cell coefficients that vary from cell to cell, so that the order of
// summation changes the assembled bits. With signed_zeros, some cells get
// -0.0 moduli, which yields -0.0 element entries.
Coef varied(int j, int k, bool signed_zeros) {
  // The factor lies between 0.63 and 1.37, so a varied coefficient keeps the sign of its base
  // value and never becomes zero by itself. The phase differs per coefficient, so two coefficients
  // of one cell are not scaled alike.
  auto v = [&](double base, double phase) {
    return base * (1.0 + 0.37 * std::sin(1.3 * j + 2.1 * k + phase));
  };
  // The initialisation goes by position and has to follow the member order of CellCoefficients,
  // just as kCell does. Note that lambda3 comes before mu1, and d3 after m.
  Coef c{v(kCell.lambda1, 0.1), v(kCell.lambda3, 0.2), v(kCell.mu1, 0.3), v(kCell.mu3, 0.4),
         v(kCell.mu13, 0.5),    v(kCell.b1, 0.6),      v(kCell.b2, 0.7),  v(kCell.m, 0.8),
         v(kCell.d3, 0.9),      v(kCell.p11, 1.0),     v(kCell.p12, 1.1), v(kCell.p13, 1.2),
         v(kCell.p22, 1.3),     v(kCell.p23, 1.4),     v(kCell.p33, 1.5), v(kCell.f11, 1.6),
         v(kCell.f12, 1.7),     v(kCell.f22, 1.8)};
  // The condition selects the cells with j and k equal modulo 3. Cell (1,1) gives 1 + 2 = 3 and is
  // selected, cell (2,1) gives 4 and is not. Neighbours across an edge are thus never both
  // selected, and signed zeros meet ordinary values in the shared entries.
  if (signed_zeros && (j + 2 * k) % 3 == 0) {
    c.lambda1 = c.mu1 = c.lambda3 = c.mu3 = c.d3 = c.mu13 = -0.0;
  }
  return c;
}

// ---------------------------------------------------------------- numbering

TEST(GlobalNumbering, ListedRowsOfSmallGrids) {
  // One row of the numbering table: grid size, element number and its 20 global numbers, with
  // local unknown l at v[l - 1].
  struct Row {
    int nx, ny, ne;
    std::array<int, 20> v;
  };
  // In the 1 x 1 grid the bottom line takes 1..4 for the left vertex, 5 for the edge and 6..9 for
  // the right vertex. The two upright edges take 10 and 11, and the top line repeats the pattern
  // with 12..15, 16 and 17..20. Locals 1 to 4 go round the vertices from bottom left
  // anticlockwise, hence 1, 6, 17, 12.
  const Row rows[] = {
      {1, 1, 1, {1, 6, 17, 12, 2, 7, 18, 13, 10, 11, 5, 16, 3, 8, 19, 14, 4, 9, 20, 15}},
      {2, 2, 2, {6, 11, 28, 23, 7, 12, 29, 24, 16, 17, 10, 27, 8, 13, 30, 25, 9, 14, 31, 26}},
      {2, 2, 4, {23, 28, 45, 40, 24, 29, 46, 41, 33, 34, 27, 44, 25, 30, 47, 42, 26, 31, 48, 43}},
  };
  auto& x = xnod_table();
  for (const Row& r : rows) {
    rp::global_numbering(r.nx, r.ny, x);
    for (int l = 1; l <= kLocal; ++l)
      EXPECT_EQ(x(r.ne, l), r.v[static_cast<std::size_t>(l - 1)])
          << r.nx << "x" << r.ny << " element " << r.ne << " local " << l;
  }
}

// Every number 1..n used, no element with repeated numbers, and neighbours
// share the numbers of their common vertices and edges.
TEST(GlobalNumbering, BijectionAndSharing) {
  struct Grid {
    int nx, ny, n;
  };
  // The counts follow from 6 nx + 5 numbers for each of the ny lower lines with the upright edges
  // above it, and 5 nx + 4 for the top line. For 60 x 60 this is 365 * 60 + 304 = 22204. The long
  // thin grids catch nx and ny being swapped in the stride.
  const Grid grids[] = {{1, 1, 20},   {2, 2, 48},  {3, 2, 65},     {60, 1, 669},
                        {1, 60, 669}, {7, 5, 274}, {60, 60, 22204}};
  auto& x = xnod_table();
  for (const Grid& gr : grids) {
    SCOPED_TRACE(std::to_string(gr.nx) + "x" + std::to_string(gr.ny));
    ASSERT_EQ(rp::unknowns(gr.nx, gr.ny), gr.n);
    rp::global_numbering(gr.nx, gr.ny, x);
    // Indexed by the global number itself, so slot 0 is unused and is left out of the count below.
    std::vector<char> seen(static_cast<std::size_t>(gr.n) + 1, 0);
    for (int e = 1; e <= gr.nx * gr.ny; ++e) {
      std::set<int> own;
      for (int l = 1; l <= kLocal; ++l) {
        const int v = x(e, l);
        // These two are ASSERTs because v indexes seen right after them; an out-of-range number
        // must end the test before the write.
        ASSERT_GE(v, 1);
        ASSERT_LE(v, gr.n);
        seen[static_cast<std::size_t>(v)] = 1;
        own.insert(v);
      }
      EXPECT_EQ(own.size(), 20u) << "element " << e;
    }
    // With all numbers known to lie in 1..n, n marked slots mean that there is no gap.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), gr.n);
    EXPECT_EQ(x(gr.nx * gr.ny, 19), gr.n);  // u3y of the top-right corner
    for (int j = 1; j <= gr.nx; ++j) {
      for (int k = 1; k <= gr.ny; ++k) {
        // Elements are counted along x first, so the right neighbour is e + 1 and the one above is
        // e + nx.
        const int e = (k - 1) * gr.nx + j;
        if (j < gr.nx) {
          const int r = e + 1;
          // Each pair is a local number on this element's right side and the local number of the
          // same unknown on the neighbour's left side. The first pair is spelled std::pair so that
          // the list's element type can be deduced; the other braces convert to it.
          for (auto [mine, theirs] : {std::pair{2, 1}, {3, 4}, {10, 9}, {6, 5}, {15, 16}, {19, 20}})
            EXPECT_EQ(x(e, mine), x(r, theirs)) << "right of " << j << "," << k;
        }
        if (k < gr.ny) {
          const int t = e + gr.nx;
          // Here the pairs join the top side of this element to the bottom side of the one above:
          // 12 and 11 are the edge unknown, the others belong to vertices.
          for (auto [mine, theirs] : {std::pair{12, 11}, {3, 2}, {4, 1}, {8, 5}, {20, 17}})
            EXPECT_EQ(x(e, mine), x(t, theirs)) << "above " << j << "," << k;
        }
      }
    }
  }
}

// The bonded test: u3y of every top vertex carries the number of u1y of that
// vertex, every other unknown keeps a number of its own, the numbers fill
// 1..n with n = unknowns - (nx + 1), and neighbours share as in the
// specified test. Below the top line the numbers are those of the specified
// test.
TEST(GlobalNumbering, BondedTopSharesOneVerticalDisplacement) {
  const std::pair<int, int> grids[] = {{1, 1}, {2, 2}, {3, 2}, {1, 4}, {5, 1}, {7, 5}, {60, 60}};
  auto& x = xnod_table();
  // A copy of the specified numbering. It is needed because both numberings are written into the
  // same shared table, the second over the first.
  std::vector<std::int32_t> specified;
  for (auto [nx, ny] : grids) {
    SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny));
    const int n = rp::unknowns(nx, ny, rp::TestKind::bonded);
    ASSERT_EQ(n, rp::unknowns(nx, ny) - (nx + 1));
    ASSERT_EQ(rp::unknowns(nx, ny, rp::TestKind::specified), rp::unknowns(nx, ny));
    rp::global_numbering(nx, ny, x);
    specified.assign(static_cast<std::size_t>(nx * ny * kLocal), 0);
    for (int e = 1; e <= nx * ny; ++e)
      for (int l = 1; l <= kLocal; ++l)
        specified[static_cast<std::size_t>((e - 1) * kLocal + l - 1)] = x(e, l);
    // For 2 x 2 this is 17 * 2 = 34: numbers 1..34 must agree in both tests, while the top line
    // shrinks from 14 numbers (35..48) to 11 (35..45).
    const int below_top = (6 * nx + 5) * ny;  // numbers of the lines and edges under the top line
    rp::global_numbering(nx, ny, x, rp::TestKind::bonded);
    std::vector<char> seen(static_cast<std::size_t>(n) + 1, 0);
    for (int j = 1; j <= nx; ++j) {
      for (int k = 1; k <= ny; ++k) {
        const int e = (k - 1) * nx + j;
        std::set<int> own;
        for (int l = 1; l <= kLocal; ++l) {
          const int v = x(e, l);
          ASSERT_GE(v, 1);
          ASSERT_LE(v, n);
          seen[static_cast<std::size_t>(v)] = 1;
          own.insert(v);
          // The same element and local index in the saved specified numbering. Its size tells
          // whether the unknown lies below the top line, without any geometry.
          const int s = specified[static_cast<std::size_t>((e - 1) * kLocal + l - 1)];
          if (s <= below_top) {
            EXPECT_EQ(v, s) << "element " << e << " local " << l;
          }
        }
        using namespace rp::local;
        if (k == ny) {
          EXPECT_EQ(x(e, u3y_tl), x(e, u1y_tl)) << "element " << e;
          EXPECT_EQ(x(e, u3y_tr), x(e, u1y_tr)) << "element " << e;
          // A top-row element has two top vertices, and each merges u3y into u1y, so 20 - 2 = 18
          // distinct numbers remain.
          EXPECT_EQ(own.size(), 18u) << "element " << e;
        } else {
          EXPECT_EQ(own.size(), 20u) << "element " << e;
        }
        if (j < nx) {
          for (auto [mine, theirs] :
               {std::pair{2, 1}, {3, 4}, {10, 9}, {6, 5}, {7, 8}, {15, 16}, {19, 20}})
            EXPECT_EQ(x(e, mine), x(e + 1, theirs)) << "right of " << j << "," << k;
        }
        if (k < ny) {
          for (auto [mine, theirs] : {std::pair{12, 11}, {3, 2}, {4, 1}, {8, 5}, {20, 17}})
            EXPECT_EQ(x(e, mine), x(e + nx, theirs)) << "above " << j << "," << k;
        }
      }
    }
    // Since a shared number is used twice, a gap left behind at the old place of u3y would show up
    // here as a count below n.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), n);
  }
}

TEST(GlobalNumbering, LeavesRowsBeyondTheGridUntouched) {
  auto& x = xnod_table();
  // A 3 x 2 grid has elements 1..6, so row 7 is the first one beyond it. The marker -5 cannot be
  // mistaken for a number, as those start at 1.
  for (int l = 1; l <= kLocal; ++l) x(7, l) = -5;
  rp::global_numbering(3, 2, x);
  for (int l = 1; l <= kLocal; ++l) EXPECT_EQ(x(7, l), -5);
}

// ----------------------------------------------------------- element system

class LocalSys : public ::testing::Test {
 protected:
  // Both are overwritten by each call of element(), so a test that compares two elements has to
  // copy the first.
  rp::LocalMatrix a{};
  rp::LocalVector rhs{};

  // Element of cell (j, k) of an nx x ny grid, the cell holding kCell, with
  // inertia switched off as in the compressibility test.
  void element(int j, int k, int nx, int ny, double omega) {
    // The order matters: set_cell writes kCell including its mass coefficients, and zero_inertia
    // must clear them afterwards and before local_sys reads them.
    set_cell(coefs(), j, k, kCell);
    rp::zero_inertia(nx, ny, coefs());
    rp::local_sys(j, k, nx, ny, omega, kH, coefs(), a, rhs);
  }

  // Bilinear form v^T A w (no conjugation).
  cplx form(const std::array<double, 21>& v, const std::array<double, 21>& w) const {
    return rp_test::element_form(a, v, w);
  }
};

// Entries of an interior cell, written out from the closed-form integrals.
TEST_F(LocalSys, InteriorCellEntries) {
  using F = cplx (*)(const Coef&, double, double);
  // One expected entry as a function of the coefficients. The table gives one of (r, c) and (c,
  // r), and the loop below checks both.
  struct Entry {
    int r, c;
    F value;  // (coefficients, omega, h^2)
  };
  const Entry entries[] = {
      {1, 1,
       [](const Coef& q, double w, double h2) {
         return cplx(q.lambda1 / 3 + q.mu1, w * q.f11 * h2 / 9);
       }},
      {1, 2,
       [](const Coef& q, double w, double h2) {
         return cplx(-q.lambda1 / 3 - q.mu1 / 2, w * q.f11 * h2 / 18);
       }},
      {1, 3,
       [](const Coef& q, double w, double h2) {
         return cplx(-q.lambda1 / 6 - q.mu1 / 2, w * q.f11 * h2 / 36);
       }},
      {1, 4,
       [](const Coef& q, double w, double h2) { return cplx(q.lambda1 / 6, w * q.f11 * h2 / 18); }},
      {1, 5, [](const Coef& q, double, double) { return cplx((q.lambda1 + q.mu1) / 4, 0); }},
      {1, 6, [](const Coef& q, double, double) { return cplx((q.lambda1 - q.mu1) / 4, 0); }},
      {1, 9,
       [](const Coef& q, double w, double h2) { return cplx(q.b1 / 2, -w * q.f12 * h2 / 6); }},
      {1, 10,
       [](const Coef& q, double w, double h2) { return cplx(-q.b1 / 2, -w * q.f12 * h2 / 12); }},
      {1, 11, [](const Coef& q, double, double) { return cplx(q.b1 / 2, 0); }},
      {1, 13,
       [](const Coef& q, double w, double h2) {
         return cplx(q.d3 / 3 + q.mu13 / 2, -w * q.f11 * h2 / 9);
       }},
      {1, 14,
       [](const Coef& q, double w, double h2) {
         return cplx(-q.d3 / 3 - q.mu13 / 4, -w * q.f11 * h2 / 18);
       }},
      {1, 16,
       [](const Coef& q, double w, double h2) { return cplx(q.d3 / 6, -w * q.f11 * h2 / 18); }},
      {1, 17, [](const Coef& q, double, double) { return cplx(q.d3 / 4 + q.mu13 / 8, 0); }},
      {2, 5, [](const Coef& q, double, double) { return cplx((-q.lambda1 + q.mu1) / 4, 0); }},
      {2, 16,
       [](const Coef& q, double w, double h2) {
         return cplx(-q.d3 / 6 - q.mu13 / 4, -w * q.f11 * h2 / 36);
       }},
      {3, 19, [](const Coef& q, double, double) { return cplx((q.d3 + q.mu13 / 2) / 4, 0); }},
      {4, 10,
       [](const Coef& q, double w, double h2) { return cplx(-q.b1 / 2, -w * q.f12 * h2 / 12); }},
      {5, 5,
       [](const Coef& q, double w, double h2) {
         return cplx(q.lambda1 / 3 + q.mu1, w * q.f11 * h2 / 9);
       }},
      {5, 6,
       [](const Coef& q, double w, double h2) { return cplx(q.lambda1 / 6, w * q.f11 * h2 / 18); }},
      {5, 8,
       [](const Coef& q, double w, double h2) {
         return cplx(-q.lambda1 / 3 - q.mu1 / 2, w * q.f11 * h2 / 18);
       }},
      {5, 9, [](const Coef& q, double, double) { return cplx(q.b1 / 2, 0); }},
      {5, 11,
       [](const Coef& q, double w, double h2) { return cplx(q.b1 / 2, -w * q.f12 * h2 / 6); }},
      {5, 12,
       [](const Coef& q, double w, double h2) { return cplx(-q.b1 / 2, -w * q.f12 * h2 / 12); }},
      {5, 17,
       [](const Coef& q, double w, double h2) {
         return cplx(q.d3 / 3 + q.mu13 / 2, -w * q.f11 * h2 / 9);
       }},
      {5, 18,
       [](const Coef& q, double w, double h2) { return cplx(q.d3 / 6, -w * q.f11 * h2 / 18); }},
      {6, 13, [](const Coef& q, double, double) { return cplx((q.d3 - q.mu13 / 2) / 4, 0); }},
      {9, 9, [](const Coef& q, double w, double h2) { return cplx(q.m, w * q.f22 * h2 / 3); }},
      {9, 10, [](const Coef& q, double w, double h2) { return cplx(-q.m, w * q.f22 * h2 / 6); }},
      {9, 11, [](const Coef& q, double, double) { return cplx(q.m, 0); }},
      {9, 12, [](const Coef& q, double, double) { return cplx(-q.m, 0); }},
      {9, 13,
       [](const Coef& q, double w, double h2) { return cplx(q.b2 / 2, w * q.f12 * h2 / 6); }},
      {10, 12, [](const Coef& q, double, double) { return cplx(q.m, 0); }},
      {10, 15,
       [](const Coef& q, double w, double h2) { return cplx(q.b2 / 2, w * q.f12 * h2 / 6); }},
      {11, 12, [](const Coef& q, double w, double h2) { return cplx(-q.m, w * q.f22 * h2 / 6); }},
      {11, 13, [](const Coef& q, double, double) { return cplx(q.b2 / 2, 0); }},
      {11, 14, [](const Coef& q, double, double) { return cplx(-q.b2 / 2, 0); }},
      {11, 17,
       [](const Coef& q, double w, double h2) { return cplx(q.b2 / 2, w * q.f12 * h2 / 6); }},
      {12, 19,
       [](const Coef& q, double w, double h2) { return cplx(q.b2 / 2, w * q.f12 * h2 / 6); }},
      {13, 13,
       [](const Coef& q, double w, double h2) {
         return cplx(q.lambda3 / 3 + q.mu3, w * q.f11 * h2 / 9);
       }},
      {13, 18, [](const Coef& q, double, double) { return cplx((q.lambda3 - q.mu3) / 4, 0); }},
      {17, 20,
       [](const Coef& q, double w, double h2) {
         return cplx(-q.lambda3 / 3 - q.mu3 / 2, w * q.f11 * h2 / 18);
       }},
  };
  // Cell (2,2) is the one cell of a 3 x 3 grid that touches no side, so no row is constrained and
  // no load is applied.
  element(2, 2, 3, 3, kOmega);
  for (const Entry& e : entries) {
    // With kCell, A(1,1) is 3.1e9 / 3 + 4.3e9 = 5.333e9 in the real part and 628.3 * 3.5e7 * 1e-4
    // / 9 = 2.44e5 in the imaginary part.
    const cplx want = e.value(kCell, kOmega, kH * kH);
    for (auto [r, c] : {std::pair{e.r, e.c}, std::pair{e.c, e.r}}) {
      SCOPED_TRACE("A(" + std::to_string(r) + "," + std::to_string(c) + ")");
      // The real part gets an absolute bound of 1e-5, because terms near 1e9 may cancel and leave
      // a small entry. The imaginary part is a single product and is held to a relative bound;
      // where the expected value is 0 it must be exactly 0.
      EXPECT_NEAR(a(r, c).real(), want.real(), 1e-15 * kScale);
      EXPECT_NEAR(a(r, c).imag(), want.imag(), 1e-15 * std::fabs(want.imag()));
    }
  }
  for (int l = 1; l <= kLocal; ++l) EXPECT_EQ(rhs(l), cplx(0.0, 0.0));
}

// Whole-matrix checks of an interior cell through displacement fields with
// known energy: rigid motions carry none; uniform strains give the moduli.
TEST_F(LocalSys, InteriorCellRigidMotionsAndUniformStrains) {
  using V = std::array<double, 21>;
  // Builds a local vector from blocks of four values, each block starting at the given local
  // number: 1 and 5 are x and y of solid 1, 13 and 17 those of solid 3, and 9 starts the four edge
  // unknowns. Entries not named stay 0.
  auto field = [](std::initializer_list<std::pair<int, std::array<double, 4>>> parts) {
    V v{};
    for (const auto& [first, vals] : parts)
      for (int i = 0; i < 4; ++i)
        v[static_cast<std::size_t>(first + i)] = vals[static_cast<std::size_t>(i)];
    return v;
  };
  // Values at the vertices in local order (bottom left, bottom right, top right, top left): s is
  // the coordinate x / h, t is y / h and mt is -t. The pair (mt, s) is therefore an infinitesimal
  // rotation.
  const std::array<double, 4> one{1, 1, 1, 1}, s{0, 1, 1, 0}, t{0, 0, 1, 1}, mt{0, 0, -1, -1};
  // Null vectors: both solids translated or rotated together (no friction),
  // and at omega = 0 a uniform fluid flow.
  struct Null {
    const char* name;
    double omega;
    V v;
  };
  // Friction acts on relative motion, so moving both solids together gives no force even at
  // kOmega. Solid 1 alone or the fluid alone moves relative to the rest and is a null vector just
  // at omega = 0. The uniform flows give equal values to opposite edges and so have no divergence.
  const Null nulls[] = {
      {"translation x", kOmega, field({{1, one}, {13, one}})},
      {"translation y", kOmega, field({{5, one}, {17, one}})},
      {"rotation", kOmega, field({{1, mt}, {5, s}, {13, mt}, {17, s}})},
      {"solid 1 alone, omega 0", 0.0, field({{1, mt}, {5, s}})},
      {"uniform flow x, omega 0", 0.0, field({{9, {1, 1, 0, 0}}})},
      {"uniform flow y, omega 0", 0.0, field({{9, {0, 0, 1, 1}}})},
  };
  for (const Null& nv : nulls) {
    SCOPED_TRACE(nv.name);
    element(2, 2, 3, 3, nv.omega);
    for (int r = 1; r <= kLocal; ++r) {
      cplx s2(0.0, 0.0);
      // The full product A v is tested row by row, which is stricter than the energy v^T A v:
      // contributions of different rows could cancel in the latter.
      for (int c = 1; c <= kLocal; ++c) s2 += a(r, c) * nv.v[static_cast<std::size_t>(c)];
      EXPECT_LE(std::abs(s2), 1e-14 * kScale) << "row " << r;
    }
  }
  // Quadratic forms of uniform strains (h^2 in the mass integrals only).
  element(2, 2, 3, 3, kOmega);
  const Coef& q = kCell;
  const double h2 = kH * kH, w = kOmega;
  struct Quad {
    const char* name;
    V v;
    cplx want;
  };
  // The element is built anew because the last null vectors left it at omega = 0. For u1 = (s, 0)
  // the real part is 3.1e9 + 2 * 4.3e9 = 11.7e9. The friction integral of s^2 is h^2 (1/9 + 1/9 +
  // 2/18) = h^2 / 3. When both solids move alike, the f11 terms cancel and the imaginary part is
  // 0.
  const Quad quads[] = {
      {"u1 = (s, 0)", field({{1, s}}), cplx(q.lambda1 + 2 * q.mu1, w * q.f11 * h2 / 3)},
      {"u1 = (t, 0)", field({{1, t}}), cplx(q.mu1, w * q.f11 * h2 / 3)},
      {"u3 = (0, t)", field({{17, t}}), cplx(q.lambda3 + 2 * q.mu3, w * q.f11 * h2 / 3)},
      {"u1 = u3 = (s, 0)", field({{1, s}, {13, s}}),
       cplx(q.lambda1 + 2 * q.mu1 + q.lambda3 + 2 * q.mu3 + 2 * q.d3 + 2 * q.mu13, 0.0)},
      {"u1 = (s, 0), w = (s, 0)", field({{1, s}, {9, {0, 1, 0, 0}}}),
       cplx(q.lambda1 + 2 * q.mu1 + q.m + 2 * q.b1, w * h2 * (q.f11 + q.f22 - 2 * q.f12) / 3)},
      {"u3 = (0, t), w = (0, t)", field({{17, t}, {9, {0, 0, 0, 1}}}),
       cplx(q.lambda3 + 2 * q.mu3 + q.m + 2 * q.b2, w * h2 * (q.f11 + q.f22 + 2 * q.f12) / 3)},
  };
  for (const Quad& qd : quads) {
    SCOPED_TRACE(qd.name);
    const cplx got = form(qd.v, qd.v);
    EXPECT_NEAR(got.real(), qd.want.real(), 1e-14 * kScale);
    // The bound is scaled by f22, the largest friction coefficient, and not by the expected value,
    // which is 0 in one of the cases.
    EXPECT_NEAR(got.imag(), qd.want.imag(), 1e-13 * w * q.f22 * h2);
  }
}

// Side cells: the rows of the held unknowns keep only their regular
// diagonal, their columns are zero below the diagonal only, and the top row
// carries the load. Compared bit by bit with an interior cell.
TEST_F(LocalSys, SideCellsConstrainRowsAndLoadTheTop) {
  element(2, 2, 3, 3, kOmega);
  // A copy, since the calls of element() below overwrite the member.
  const rp::LocalMatrix interior = a;
  struct Pos {
    int nx, ny, j, k;
  };
  // All nine positions of a 3 x 3 grid, then grids one cell wide or high, where a cell touches two
  // opposite sides at once, and the single cell touching all four.
  std::vector<Pos> cells;
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 3; ++k) cells.push_back({3, 3, j, k});
  for (int k = 1; k <= 3; ++k) cells.push_back({1, 3, 1, k});
  for (int j = 1; j <= 3; ++j) cells.push_back({3, 1, j, 1});
  cells.push_back({1, 1, 1, 1});
  for (const Pos& p : cells) {
    SCOPED_TRACE(std::to_string(p.nx) + "x" + std::to_string(p.ny) + " cell " +
                 std::to_string(p.j) + "," + std::to_string(p.k));
    // Held local unknowns by side. Left and right hold the x displacements of both solids and the
    // edge unknown; the bottom holds the y displacements and its edge unknown. The top holds just
    // edge unknown 12, because its vertices carry the load. Sides add up in corner cells.
    std::set<int> held;
    if (p.j == 1) held.insert({1, 4, 9, 13, 16});
    if (p.j == p.nx) held.insert({2, 3, 10, 14, 15});
    if (p.k == 1) held.insert({5, 6, 11, 17, 18});
    if (p.k == p.ny) held.insert(12);
    element(p.j, p.k, p.nx, p.ny, kOmega);
    for (int r = 1; r <= kLocal; ++r) {
      for (int c = 1; c <= kLocal; ++c) {
        // For a left cell, 4 is held and 2 is free: A(4,2) is zero as part of a held row, while
        // A(2,4) lies above the diagonal and keeps its interior value. A(5,4) lies below it and is
        // zero.
        const bool zero = (held.count(r) && c != r) || (c < r && held.count(c));
        // All cells hold kCell with the same h and omega, so an unconstrained entry must equal the
        // interior one exactly, without a tolerance.
        const cplx want = zero ? cplx(0.0, 0.0) : interior(r, c);
        EXPECT_EQ(a(r, c), want) << "A(" << r << "," << c << ")";
      }
    }
    for (int l = 1; l <= kLocal; ++l) {
      // Locals 7 and 8 are u1y and 19 and 20 are u3y at the two top vertices. Each gets half of
      // the side's load, -0.01 / 2 = -0.005.
      const bool loaded = p.k == p.ny && (l == 7 || l == 8 || l == 19 || l == 20);
      EXPECT_EQ(rhs(l), loaded ? cplx(-kH / 2, 0.0) : cplx(0.0, 0.0)) << "load " << l;
    }
  }
}

TEST_F(LocalSys, LeftCellIsNotSymmetric) {
  element(1, 2, 3, 3, kOmega);
  const Coef& q = kCell;
  // A(2,4) couples the free right vertex with the held left one along a diagonal of the cell. It
  // keeps the value that A(1,3) has along the other diagonal, while its mirror A(4,2) is cleared.
  EXPECT_NEAR(a(2, 4).real(), -q.lambda1 / 6 - q.mu1 / 2, 1e-15 * kScale);
  EXPECT_NEAR(a(2, 4).imag(), kOmega * q.f11 * kH * kH / 36, 1e-15 * std::fabs(a(2, 4).imag()));
  EXPECT_EQ(a(4, 2), cplx(0.0, 0.0));
  EXPECT_NEAR(a(9, 9).real(), q.m, 1e-15 * kScale);  // held row keeps its diagonal
  EXPECT_NEAR(a(9, 9).imag(), kOmega * q.f22 * kH * kH / 3, 1e-15 * std::fabs(a(9, 9).imag()));
}

// One cell: only u1y and u3y at the two top vertices are free.
TEST_F(LocalSys, SingleCellGridFreesOnlyTopVerticalDisplacements) {
  element(1, 1, 1, 1, kOmega);
  for (int r = 1; r <= kLocal; ++r) {
    int off = 0;
    for (int c = 1; c <= kLocal; ++c)
      if (c != r && a(r, c) != cplx(0.0, 0.0)) ++off;
    // The held sets of the four sides cover 5 + 5 + 5 + 1 = 16 locals, which leaves these four.
    const bool free_row = r == 7 || r == 8 || r == 19 || r == 20;
    if (free_row) {
      EXPECT_GT(off, 0) << "row " << r;
    } else {
      EXPECT_EQ(off, 0) << "row " << r;
    }
    // A held row without its diagonal would make the assembled matrix singular, so this is asked
    // of all 20 rows.
    EXPECT_NE(a(r, r), cplx(0.0, 0.0)) << "row " << r;
  }
}

// Without inertia the frequency enters only through the friction terms.
TEST_F(LocalSys, ZeroFrequencyGivesTheRealPartAlone) {
  // An interior cell, the bottom-left corner and the top-right corner, so that constrained rows
  // and loaded cells are covered too.
  for (auto [j, k] : {std::pair{2, 2}, {1, 1}, {3, 3}}) {
    element(j, k, 3, 3, kOmega);
    const rp::LocalMatrix at_omega = a;
    element(j, k, 3, 3, 0.0);
    for (int r = 1; r <= kLocal; ++r)
      for (int c = 1; c <= kLocal; ++c) {
        EXPECT_EQ(a(r, c).imag(), 0.0) << r << "," << c;
        // Exact equality is possible because the mass coefficients were cleared: the term with
        // omega squared adds nothing to the real part.
        EXPECT_EQ(a(r, c).real(), at_omega(r, c).real()) << r << "," << c;
      }
  }
}

// zero_inertia clears the six mass arrays on the grid's cells and nothing else.
TEST(ZeroInertia, ClearsOnlyTheMassCoefficientsOfTheGrid) {
  auto& mc = coefs();
  // The filled block is one cell wider and two cells higher than the 3 x 2 grid, so that clearing
  // too far in either direction is noticed.
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 4; ++k) set_cell(mc, j, k, kCell);
  rp::zero_inertia(3, 2, mc);
  // kCell has no zero among its six mass coefficients, which is what makes the check for values
  // outside the grid meaningful.
  const rp::CellArray* mass[] = {&mc.p11, &mc.p12, &mc.p13, &mc.p22, &mc.p23, &mc.p33};
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(std::to_string(j) + "," + std::to_string(k));
      const bool inside = j <= 3 && k <= 2;
      for (const rp::CellArray* p : mass) {
        if (inside) {
          EXPECT_EQ((*p)(j, k), 0.0);
        } else {
          EXPECT_NE((*p)(j, k), 0.0);
        }
      }
      EXPECT_EQ(mc.lambda1(j, k), kCell.lambda1);
      EXPECT_EQ(mc.d3(j, k), kCell.d3);
      EXPECT_EQ(mc.f11(j, k), kCell.f11);
      EXPECT_EQ(mc.f22(j, k), kCell.f22);
    }
}

// The element takes the mass coefficients as given: each one adds
// -omega^2 p M to the real part of its block, M = h^2 / d.
TEST_F(LocalSys, MassCoefficientsAddTheInertiaTerms) {
  element(2, 2, 3, 3, kOmega);
  const rp::LocalMatrix without = a;
  // element() has cleared the mass coefficients, so the cell is written again and local_sys is
  // called directly, without zero_inertia in between.
  set_cell(coefs(), 2, 2, kCell);
  rp::local_sys(2, 2, 3, 3, kOmega, kH, coefs(), a, rhs);
  const Coef& q = kCell;
  struct Entry {
    int r, c;
    double p, d;
  };
  // The two entries with p = 0 couple unknowns of different directions and must not receive any
  // inertia; d = 1 there just keeps the quotient defined.
  const Entry entries[] = {{1, 1, q.p11, 9},    {1, 2, q.p11, 18},  {1, 3, q.p11, 36},
                           {1, 9, q.p12, 6},    {1, 10, q.p12, 12}, {1, 13, q.p13, 9},
                           {5, 11, q.p12, 6},   {9, 9, q.p22, 3},   {9, 10, q.p22, 6},
                           {9, 13, q.p23, 6},   {12, 19, q.p23, 6}, {13, 13, q.p33, 9},
                           {17, 20, q.p33, 18}, {1, 5, 0.0, 1},     {9, 11, 0.0, 1}};
  const double w2 = kOmega * kOmega;
  for (const Entry& e : entries) {
    for (auto [r, c] : {std::pair{e.r, e.c}, std::pair{e.c, e.r}}) {
      SCOPED_TRACE("A(" + std::to_string(r) + "," + std::to_string(c) + ")");
      // For A(1,1) this is 394784 * 2015 * 1e-4 / 9, about 8839, against a stiffness of 5.3e9.
      const double inertia = w2 * e.p * (kH * kH / e.d);
      // The difference of two numbers near 5e9 carries a rounding error of about 1e-6. The added
      // 1.0 keeps the bound from vanishing where the expected inertia is 0.
      EXPECT_NEAR(without(r, c).real() - a(r, c).real(), inertia,
                  1e-6 * (std::fabs(inertia) + 1.0));
      EXPECT_EQ(a(r, c).imag(), without(r, c).imag());
    }
  }
}

// ----------------------------------------------------------------- assembly

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Fills the cells of the grid and no others; it has to run before assemble_fast, which reads the
// coefficients as they stand.
void fill_varied(int nx, int ny, bool signed_zeros) {
  for (int j = 1; j <= nx; ++j)
    for (int k = 1; k <= ny; ++k) set_cell(coefs(), j, k, varied(j, k, signed_zeros));
}

// Renumbers for the specified test first, because an earlier test may have left another grid or
// the bonded numbering in the shared table. The coefficients are the caller's task.
void assemble_fast(int nx, int ny, double omega, double h) {
  rp::global_numbering(nx, ny, xnod_table());
  rp::global_sist(omega, nx, ny, h, xnod_table(), coefs(), matrix_fast(), rhs_fast());
}

// The linear-time assembly gives the same bits as the entry-by-entry
// insertion: pointers, columns, values (sign of zeros included) and load,
// over the whole cleared storage.
TEST(Assembly, FastEqualsLiteralBitwise) {
  struct Case {
    int nx, ny;
    double omega;
    bool signed_zeros;
    rp::TestKind test = rp::TestKind::specified;
  };
  const rp::TestKind bonded = rp::TestKind::bonded;
  // The cases mix square, flat, tall and single-cell grids, zero and nonzero frequency, and both
  // tests. At omega = 0 with signed zeros, a lost sign would be invisible to an ordinary
  // comparison.
  const Case cases[] = {
      {1, 1, kOmega, false},        {2, 3, kOmega, false},     {3, 2, 1.0e4, false},
      {5, 4, kOmega, true},         {1, 4, kOmega, false},     {4, 1, 0.0, true},
      {7, 7, kOmega, false},        {6, 3, 0.0, true},         {1, 1, kOmega, false, bonded},
      {5, 4, kOmega, true, bonded}, {4, 1, 0.0, true, bonded}, {7, 7, kOmega, false, bonded}};
  auto& fa = matrix_fast();
  auto& la = matrix_literal();
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.nx) + "x" + std::to_string(cs.ny) + " " +
                 rp::test_name(cs.test));
    const int n = rp::unknowns(cs.nx, cs.ny, cs.test);
    fill_varied(cs.nx, cs.ny, cs.signed_zeros);
    rp::global_numbering(cs.nx, cs.ny, xnod_table(), cs.test);
    rp::global_sist_literal(cs.omega, cs.nx, cs.ny, kH, xnod_table(), coefs(), la, rhs_literal(),
                            cs.test);
    // The coefficients are filled again so that the second assembly starts from the same input,
    // whatever the first one did to the shared record.
    fill_varied(cs.nx, cs.ny, cs.signed_zeros);
    rp::global_sist(cs.omega, cs.nx, cs.ny, kH, xnod_table(), coefs(), fa, rhs_fast(), cs.test);
    ASSERT_EQ(fa.n, n);
    ASSERT_EQ(la.n, n);
    for (int i = 1; i <= n + 1; ++i) ASSERT_EQ(fa.ia(i), la.ia(i)) << "ia " << i;
    int negative_zeros = 0;
    // Runs over the whole room of n rows and not just up to ia(n + 1) - 1, so that the cleared
    // tail is compared as well.
    for (int p = 1; p <= rp::kStoredPerRow * n; ++p) {
      ASSERT_EQ(fa.ja(p), la.ja(p)) << "ja " << p;
      // Comparing the bit patterns separates -0.0 from 0.0, which == treats as equal, and shows a
      // changed order of summation in the last bit.
      ASSERT_EQ(bits(fa.avec(p).real()), bits(la.avec(p).real())) << "re " << p;
      ASSERT_EQ(bits(fa.avec(p).imag()), bits(la.avec(p).imag())) << "im " << p;
      // A stored -0.0 survives only if all its contributions are -0.0, since adding -0.0 to +0.0
      // gives +0.0. An assembly that accumulates into cleared storage would lose it, while one
      // that assigns the first contribution keeps it.
      if (fa.avec(p).real() == 0.0 && std::signbit(fa.avec(p).real())) ++negative_zeros;
    }
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(bits(rhs_fast()[i].real()), bits(rhs_literal()[i].real())) << "rhs " << i;
      ASSERT_EQ(bits(rhs_fast()[i].imag()), bits(rhs_literal()[i].imag())) << "rhs " << i;
    }
    // The signed-zero grids must actually exercise a stored -0.0.
    if (cs.signed_zeros) {
      EXPECT_GT(negative_zeros, 0);
    }
  }
}

// Assembly through a plan gives global_sist's bits, over the whole storage,
// whatever the storage and the load held before: the call that makes the plan
// (first, or after a change of grid or test) and the calls that reuse it for
// other frequencies and coefficients. The signed-zero cases show that a
// reused plan stores an entry's first contribution instead of adding it.
TEST(Assembly, PlannedEqualsGlobalSistBitwise) {
  struct Case {
    int nx, ny;
    double omega;
    bool signed_zeros;
    rp::TestKind test;
    bool reuses;  // the plan of the case before holds
  };
  const rp::TestKind traction = rp::TestKind::specified, bonded = rp::TestKind::bonded;
  const Case cases[] = {
      {7, 7, kOmega, false, traction, false},   {7, 7, 1.0e4, true, traction, true},
      {7, 7, 0.0, false, traction, true},       {5, 4, kOmega, true, bonded, false},
      {5, 4, 0.0, true, bonded, true},          {4, 5, kOmega, true, bonded, false},
      {1, 1, kOmega, false, traction, false},   {1, 1, 3.0, true, traction, true},
      {60, 60, kOmega, false, traction, false}, {60, 60, 1.0e5, true, traction, true},
      {2, 3, kOmega, true, traction, false}};
  rp::AssemblyPlan plan;
  auto& pa = matrix_fast();
  auto& ref = matrix_literal();
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.nx) + "x" + std::to_string(cs.ny) + " " +
                 rp::test_name(cs.test) + " omega " + std::to_string(cs.omega));
    const int n = rp::unknowns(cs.nx, cs.ny, cs.test);
    EXPECT_EQ(plan.holds(cs.nx, cs.ny, cs.test), cs.reuses);
    for (int p = 1; p <= rp::kStoredPerRow * n; ++p) {
      pa.ja(p) = 99;
      pa.avec(p) = cplx(1.5, -2.5);
    }
    for (int i = 1; i <= n + 1; ++i) pa.ia(i) = 7;
    for (int i = 1; i <= n; ++i) rhs_fast()[i] = cplx(3.0, 3.0);
    rp::global_numbering(cs.nx, cs.ny, xnod_table(), cs.test);
    fill_varied(cs.nx, cs.ny, cs.signed_zeros);
    rp::global_sist(cs.omega, cs.nx, cs.ny, kH, xnod_table(), coefs(), ref, rhs_literal(), cs.test);
    fill_varied(cs.nx, cs.ny, cs.signed_zeros);
    rp::global_sist_planned(cs.omega, cs.nx, cs.ny, kH, xnod_table(), coefs(), plan, pa, rhs_fast(),
                            cs.test);
    EXPECT_TRUE(plan.holds(cs.nx, cs.ny, cs.test));
    // the bytes the memory checks count for a plan bound what it holds
    EXPECT_LE(plan.bytes(), rp::assembly_plan_bytes(cs.nx, cs.ny));
    EXPECT_GE(plan.bytes(), 1.0 * cs.nx * cs.ny * kLocal * kLocal);
    ASSERT_EQ(pa.n, n);
    for (int i = 1; i <= n + 1; ++i) ASSERT_EQ(pa.ia(i), ref.ia(i)) << "ia " << i;
    int negative_zeros = 0;
    for (int p = 1; p <= rp::kStoredPerRow * n; ++p) {
      ASSERT_EQ(pa.ja(p), ref.ja(p)) << "ja " << p;
      ASSERT_EQ(bits(pa.avec(p).real()), bits(ref.avec(p).real())) << "re " << p;
      ASSERT_EQ(bits(pa.avec(p).imag()), bits(ref.avec(p).imag())) << "im " << p;
      if (pa.avec(p).real() == 0.0 && std::signbit(pa.avec(p).real())) ++negative_zeros;
    }
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(bits(rhs_fast()[i].real()), bits(rhs_literal()[i].real())) << "rhs " << i;
      ASSERT_EQ(bits(rhs_fast()[i].imag()), bits(rhs_literal()[i].imag())) << "rhs " << i;
    }
    if (cs.signed_zeros) {
      EXPECT_GT(negative_zeros, 0);
    }
  }
}

// The bonded system is the specified one with the rows and the columns of
// u3y at every top vertex added to those of u1y there (A_b = P^T A_s P with P
// the merge of the two unknowns); its load is -h/2 per top-row cell on each
// of its top vertices' u1y alone, the unit traction on the plate once.
TEST(Assembly, BondedSystemMergesTheTopVerticalDisplacements) {
  struct Case {
    int nx, ny;
    double omega;
  };
  const Case cases[] = {{1, 1, kOmega}, {3, 2, kOmega}, {4, 3, 1.0e4}, {2, 5, 0.0}};
  auto& a = matrix_fast();
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.nx) + "x" + std::to_string(cs.ny));
    const int ns = rp::unknowns(cs.nx, cs.ny),
              nb = rp::unknowns(cs.nx, cs.ny, rp::TestKind::bonded);
    const auto NS = static_cast<std::size_t>(ns), NB = static_cast<std::size_t>(nb);
    // The specified system, dense.
    fill_varied(cs.nx, cs.ny, false);
    assemble_fast(cs.nx, cs.ny, cs.omega, kH);
    // The dense copy is taken now, because the bonded assembly below reuses the same matrix, table
    // and load vector.
    std::vector<cplx> as(NS * NS, cplx(0.0, 0.0));
    for (int r = 1; r <= ns; ++r)
      for (int p = a.ia(r); p < a.ia(r + 1); ++p)
        as[static_cast<std::size_t>(r - 1) * NS + static_cast<std::size_t>(a.ja(p) - 1)] =
            a.avec(p);
    std::vector<int> merged(NS + 1, 0);  // bonded number of each traction-test unknown
    // Keeps the specified numbers before the table is overwritten; together with the bonded table
    // they give the map between both numberings.
    std::vector<int> traction_numbers(static_cast<std::size_t>(cs.nx * cs.ny * kLocal));
    for (int e = 1; e <= cs.nx * cs.ny; ++e)
      for (int l = 1; l <= kLocal; ++l)
        traction_numbers[static_cast<std::size_t>((e - 1) * kLocal + l - 1)] = xnod_table()(e, l);

    fill_varied(cs.nx, cs.ny, false);
    rp::global_numbering(cs.nx, cs.ny, xnod_table(), rp::TestKind::bonded);
    rp::global_sist(cs.omega, cs.nx, cs.ny, kH, xnod_table(), coefs(), a, rhs_fast(),
                    rp::TestKind::bonded);
    ASSERT_EQ(a.n, nb);
    for (int e = 1; e <= cs.nx * cs.ny; ++e)
      for (int l = 1; l <= kLocal; ++l)
        merged[static_cast<std::size_t>(
            traction_numbers[static_cast<std::size_t>((e - 1) * kLocal + l - 1)])] =
            xnod_table()(e, l);
    std::vector<cplx> want(NB * NB, cplx(0.0, 0.0));
    std::vector<char> coupled(NB * NB, 0);
    for (std::size_t r = 0; r < NS; ++r)
      for (std::size_t c = 0; c < NS; ++c) {
        const auto R = static_cast<std::size_t>(merged[r + 1] - 1),
                   C = static_cast<std::size_t>(merged[c + 1] - 1);
        // The sum collects up to four entries into one where both the row and the column are
        // merged. For 1 x 1 the 20 x 20 system becomes 18 x 18.
        want[R * NB + C] += as[r * NS + c];
      }
    // The stored pattern: every pair of unknowns of a common element, sorted.
    for (int e = 1; e <= cs.nx * cs.ny; ++e)
      for (int r = 1; r <= kLocal; ++r)
        for (int c = 1; c <= kLocal; ++c)
          coupled[static_cast<std::size_t>(xnod_table()(e, r) - 1) * NB +
                  static_cast<std::size_t>(xnod_table()(e, c) - 1)] = 1;
    std::size_t stored = 0;
    for (int r = 1; r <= nb; ++r) {
      for (int p = a.ia(r); p < a.ia(r + 1); ++p) {
        // Strictly increasing columns also exclude duplicates. That is needed for the count of
        // stored entries below, which would otherwise accept a repeated column in place of a
        // missing one.
        if (p > a.ia(r)) {
          ASSERT_LT(a.ja(p - 1), a.ja(p)) << "row " << r;
        }
        const std::size_t at =
            static_cast<std::size_t>(r - 1) * NB + static_cast<std::size_t>(a.ja(p) - 1);
        ASSERT_TRUE(coupled[at]) << r << "," << a.ja(p);
        // A tolerance is used here because the merged terms are added in another order than in the
        // assembly.
        EXPECT_LE(std::abs(a.avec(p) - want[at]), 1e-15 * kScale) << r << "," << a.ja(p);
        // Crossing off the compared entries leaves in want just what the matrix did not store,
        // which must be exactly zero.
        want[at] = 0.0;
        ++stored;
      }
    }
    EXPECT_EQ(stored, static_cast<std::size_t>(std::count(coupled.begin(), coupled.end(), 1)));
    for (const cplx& left : want) ASSERT_EQ(left, cplx(0.0, 0.0));  // nothing outside the pattern

    cplx sum(0.0, 0.0);
    for (int i = 1; i <= nb; ++i) {
      cplx w(0.0, 0.0);
      // Looks for the top vertex whose u1y has number i; other unknowns keep w = 0. An inner
      // vertex belongs to two top cells and gets -h, a corner to one and gets -h / 2.
      for (int v = 1; v <= cs.nx + 1; ++v)
        if (i == rp::global_number(rp::GridUnknown::u1y, v, cs.ny + 1, cs.nx, cs.ny,
                                   rp::TestKind::bonded))
          w = (v == 1 || v == cs.nx + 1) ? -kH / 2 : -kH;
      EXPECT_EQ(rhs_fast()[i], w) << i;
      sum += rhs_fast()[i];
    }
    // For nx = 3 the loads are -0.005, -0.01, -0.01 and -0.005, in total -0.03.
    EXPECT_NEAR(sum.real(), -cs.nx * kH, 1e-15);
  }
}

// Rows sorted with their diagonal; the longest row is kMaxCouplings long
// (the matrix storage's room per row) once the grid has an interior vertex
// below the top line (in the bonded test the top line has fewer unknowns),
// shorter without one.
TEST(Assembly, StoredEntriesAndPatternShape) {
  const rp::TestKind bonded = rp::TestKind::bonded;
  struct Case {
    int nx, ny, stored;  // stored < 0: only the capacity bound is known
    rp::TestKind test = rp::TestKind::specified;
  };
  // For 2 x 2 the four element blocks give 4 * 400 entries. Each of the four inner edges shares 9
  // unknowns, so 4 * 81 are counted twice, and the pairs within the centre vertex add 16 back:
  // 1600 - 324 + 16 = 1292.
  const Case cases[] = {{1, 1, 400}, {2, 2, 1292},       {60, 60, -1},       {1, 7, -1},
                        {6, 1, -1},  {2, 2, -1, bonded}, {2, 3, -1, bonded}, {60, 60, -1, bonded}};
  auto& a = matrix_fast();
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.nx) + "x" + std::to_string(cs.ny) + " " +
                 rp::test_name(cs.test));
    fill_varied(cs.nx, cs.ny, false);
    rp::global_numbering(cs.nx, cs.ny, xnod_table(), cs.test);
    rp::global_sist(kOmega, cs.nx, cs.ny, kH, xnod_table(), coefs(), a, rhs_fast(), cs.test);
    const int n = rp::unknowns(cs.nx, cs.ny, cs.test);
    if (cs.stored > 0) {
      EXPECT_EQ(a.ia(n + 1) - 1, cs.stored);
    }
    EXPECT_LE(a.ia(n + 1) - 1, rp::kStoredPerRow * n);
    EXPECT_EQ(a.ia(1), 1);
    int longest = 0;
    for (int r = 1; r <= n; ++r) {
      const int first = a.ia(r), last = a.ia(r + 1) - 1;
      longest = std::max(longest, last - first + 1);
      bool diag = false;
      for (int p = first; p <= last; ++p) {
        if (p > first) {
          ASSERT_LT(a.ja(p - 1), a.ja(p)) << "row " << r;
        }
        diag = diag || a.ja(p) == r;
      }
      ASSERT_TRUE(diag) << "row " << r;
    }
    // The longest row belongs to a vertex surrounded by four cells; in the 2 x 2 grid the centre
    // vertex couples with all 48 unknowns. In the bonded test such a 2 x 2 patch must not reach
    // the top line, where merging removes three unknowns, so one more row of cells is needed.
    if (cs.nx >= 2 && cs.ny >= (cs.test == bonded ? 3 : 2))
      EXPECT_EQ(longest, rp::kMaxCouplings);
    else
      EXPECT_LT(longest, rp::kMaxCouplings);
  }
  // 1 x 1: every row holds all 20 columns.
  assemble_fast(1, 1, kOmega, kH);
  // Row 21 does not exist; its pointer, 401, closes row 20.
  for (int r = 1; r <= 21; ++r) EXPECT_EQ(a.ia(r), 20 * (r - 1) + 1);
  for (int r = 1; r <= 20; ++r)
    for (int c = 1; c <= 20; ++c) EXPECT_EQ(a.ja(a.ia(r) + c - 1), c);
}

// Entry (R, C) is stored exactly when (C, R) is.
TEST(Assembly, PatternIsSymmetric) {
  fill_varied(5, 4, false);
  assemble_fast(5, 4, kOmega, kH);
  const auto& a = matrix_fast();
  const int n = a.n;
  // The constraints clear values on one side of the diagonal but leave the explicit zeros stored,
  // so the pattern can be symmetric although the matrix is not.
  std::set<std::pair<int, int>> pat;
  for (int r = 1; r <= n; ++r)
    for (int p = a.ia(r); p < a.ia(r + 1); ++p) pat.insert({r, a.ja(p)});
  for (const auto& [r, c] : pat) EXPECT_TRUE(pat.count({c, r})) << r << "," << c;
}

// Storage beyond the stored entries is cleared, whatever it held before.
TEST(Assembly, ClearsOldContents) {
  auto& a = matrix_fast();
  // Dirties the room of a 7 x 7 grid, 368 unknowns, which is more than the 65 unknowns of the 2 x
  // 3 grid assembled next.
  for (int p = 1; p <= rp::kStoredPerRow * rp::unknowns(7, 7); ++p) {
    a.ja(p) = 99;
    a.avec(p) = cplx(1.5, -2.5);
  }
  for (int i = 1; i <= rp::unknowns(7, 7); ++i) rhs_fast()[i] = cplx(3.0, 3.0);
  fill_varied(2, 3, false);
  assemble_fast(2, 3, kOmega, kH);
  const int n = rp::unknowns(2, 3);
  // Starts at the first free position after the last row. The check ends at the room of the n rows
  // in use, so nothing is asked of the storage beyond.
  for (int p = a.ia(n + 1); p <= rp::kStoredPerRow * n; ++p) {
    ASSERT_EQ(a.ja(p), 0) << p;
    ASSERT_EQ(a.avec(p), cplx(0.0, 0.0)) << p;
  }
  // Counted as for the other grids: 6 * 400 - 7 * 81 + 2 * 16 = 1865, with 7 inner edges and 2
  // inner vertices.
  EXPECT_EQ(a.ia(n + 1) - 1, 1865);
}

// The load sits on u1y and u3y of the top vertices: -h inside, -h/2 at the
// corners. A held unknown's row holds its neighbours as explicit zeros.
TEST(Assembly, LoadAndHeldRows) {
  const int nx = 4, ny = 3;
  // A power of two, so that the loads -0.25 and -0.125 and their sums are exact.
  const double h = 0.25;
  fill_varied(nx, ny, false);
  assemble_fast(nx, ny, kOmega, h);
  const auto& a = matrix_fast();
  // Here g is the count of numbers per lower line, 6 * 4 + 5 = 29, so the top line starts after 3
  // * 29 = 87.
  const int n = rp::unknowns(nx, ny), g = 6 * nx + 5;
  std::vector<cplx> want(static_cast<std::size_t>(n) + 1, cplx(0.0, 0.0));
  for (int i = 1; i <= nx + 1; ++i) {
    const double v = (i == 1 || i == nx + 1) ? -h / 2 : -h;
    // Vertices on a line are 5 numbers apart, four for the vertex and one for the edge to its
    // right. The first top vertex has u1y = 89 and u3y = 91, the last 109 and 111, and 111 is n.
    want[static_cast<std::size_t>(ny * g + 5 * (i - 1) + 2)] = v;  // u1y
    want[static_cast<std::size_t>(ny * g + 5 * (i - 1) + 4)] = v;  // u3y
  }
  cplx sum(0.0, 0.0);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(rhs_fast()[i], want[static_cast<std::size_t>(i)]) << i;
    sum += rhs_fast()[i];
  }
  // Both solids carry the full load, hence the factor 2; here the sum is -2.
  EXPECT_NEAR(sum.real(), -2.0 * nx * h, 1e-15);
  EXPECT_EQ(sum.imag(), 0.0);
  // Unknown 1: u1x of the bottom-left corner, held; its row lists the 20
  // unknowns of element 1 with zeros off the diagonal.
  EXPECT_EQ(a.ia(2) - a.ia(1), 20);
  for (int p = a.ia(1); p < a.ia(2); ++p) {
    if (a.ja(p) == 1) {
      EXPECT_NE(a.avec(p), cplx(0.0, 0.0));
    } else {
      EXPECT_EQ(a.avec(p), cplx(0.0, 0.0)) << "column " << a.ja(p);
    }
  }
}

TEST(Assembly, StoredEntriesOfTheExampleCases) {
  auto& a = matrix_fast();
  for (const std::string& name : rp_test::complete_cases()) {
    SCOPED_TRACE(name);
    const auto ex = rp_test::expected(name);
    const int nx = ex["deck"]["nx"], ny = ex["deck"]["ny"];
    // Made-up coefficients are enough: the number of unknowns, the stored pattern and the load
    // depend on the grid and h, not on the material.
    fill_varied(nx, ny, false);
    assemble_fast(nx, ny, ex["omega"].get<double>(), ex["h"].get<double>());
    EXPECT_EQ(a.n, ex["n"].get<int>());
    EXPECT_EQ(a.ia(a.n + 1) - 1, ex["nnz"].get<int>());
    EXPECT_EQ(a.ia(a.n + 1) - 1, ex["fe"]["nnz"].get<int>());
    cplx sum(0.0, 0.0);
    for (int i = 1; i <= a.n; ++i) sum += rhs_fast()[i];
    EXPECT_TRUE(rp_test::same_number(sum, rp_test::cnum(ex["fe"]["rhs_sum"]), 1e-13));
  }
}

// ------------------------------------------------- physics: dense solution

// Gaussian elimination with partial pivoting on a dense row-major copy;
// zero multipliers and the zero tail of the pivot row are skipped.
std::vector<cplx> dense_solve(const rp::YaleMatrix& a, const cplx* rhs) {
  // The system must be nonsingular, as the pivots are divided by without a check. Memory grows
  // with the square of n: a 20 x 20 grid has 2604 unknowns and needs about 108 MB.
  const int n = a.n;
  const auto N = static_cast<std::size_t>(n);
  // The load is 1-based like the matrix, so b starts at rhs + 1; inside the elimination all
  // indices are 0-based.
  std::vector<cplx> m(N * N, cplx(0.0, 0.0)), b(rhs + 1, rhs + 1 + n);
  for (int r = 1; r <= n; ++r)
    for (int p = a.ia(r); p < a.ia(r + 1); ++p)
      m[static_cast<std::size_t>(r - 1) * N + static_cast<std::size_t>(a.ja(p) - 1)] = a.avec(p);
  auto at = [&](std::size_t i, std::size_t j) -> cplx& { return m[i * N + j]; };
  for (std::size_t k = 0; k < N; ++k) {
    // Rows are exchanged because the held rows make the matrix unsymmetric, and the entries differ
    // widely in size.
    std::size_t piv = k;
    for (std::size_t i = k + 1; i < N; ++i)
      if (std::abs(at(i, k)) > std::abs(at(piv, k))) piv = i;
    if (piv != k) {
      // Columns left of k are already zero in both rows and need no exchange.
      for (std::size_t j = k; j < N; ++j) std::swap(at(k, j), at(piv, j));
      std::swap(b[k], b[piv]);
    }
    // Has to be found after the exchange, since it describes the row that is now the pivot row.
    // Skipping its zero tail leaves the result unchanged and saves most of the work on a banded
    // matrix. If nothing follows the pivot, last equals k and the inner loop is empty.
    std::size_t last = N - 1;
    while (last > k && at(k, last) == cplx(0.0, 0.0)) --last;
    for (std::size_t i = k + 1; i < N; ++i) {
      if (at(i, k) == cplx(0.0, 0.0)) continue;
      const cplx l = rp::cdiv(at(i, k), at(k, k));
      for (std::size_t j = k + 1; j <= last; ++j) at(i, j) -= l * at(k, j);
      at(i, k) = 0.0;
      // The right-hand side is reduced along with the matrix, so the multipliers need not be kept.
      b[i] -= l * b[k];
    }
  }
  std::vector<cplx> z(N + 1);
  // The index is unsigned: the test compares before the decrement, so the body runs for N - 1 down
  // to 0 and the loop ends without wrapping inside the body.
  for (std::size_t k = N; k-- > 0;) {
    cplx s = b[k];
    for (std::size_t j = k + 1; j < N; ++j) s -= at(k, j) * z[j + 1];
    // The solution is returned 1-based, with entry 0 unused, so that global numbers from the
    // numbering table index it directly.
    z[k + 1] = rp::cdiv(s, at(k, k));
  }
  return z;
}

// Uniform decks: every cell holds the cell (1,1) coefficients. The vertical
// strain of solid 1 per cell must match the example maps.
class UniformCaseStrain : public ::testing::TestWithParam<const char*> {};

TEST_P(UniformCaseStrain, MatchesReferenceMap) {
  const auto ex = rp_test::expected(GetParam());
  const int nx = ex["deck"]["nx"], ny = ex["deck"]["ny"];
  const double h = ex["h"], omega = ex["omega"];
  // Exact comparison: the stored h must be the very quotient, because it enters each element and
  // the strain.
  ASSERT_EQ(h, ex["deck"]["domain_size"].get<double>() / ny);
  const auto& c11 = ex["cell11"];
  // Filled by position, so the keys are listed in the member order of CellCoefficients, with
  // lambda3 before mu1 and d3 after m.
  const Coef q{c11["lambda1"], c11["lambda3"], c11["mu1"], c11["mu3"], c11["mu13"], c11["b1"],
               c11["b2"],      c11["m"],       c11["d3"],  c11["p11"], c11["p12"],  c11["p13"],
               c11["p22"],     c11["p23"],     c11["p33"], c11["f11"], c11["f12"],  c11["f22"]};
  for (int j = 1; j <= nx; ++j)
    for (int k = 1; k <= ny; ++k) set_cell(coefs(), j, k, q);
  // Must come between filling the cells and assembling, since the mass coefficients of the case
  // were just written with the others.
  rp::zero_inertia(nx, ny, coefs());
  assemble_fast(nx, ny, omega, h);
  const std::vector<cplx> z = dense_solve(matrix_fast(), rhs_fast());

  const auto& re = ex["maps"]["strain1_re"];
  const auto& im = ex["maps"]["strain1_im"];
  // The largest magnitude in the example map sets the scale of the tolerance. Cells with a strain
  // near zero are then not asked for a relative accuracy they cannot have.
  double big = 0.0;
  for (int j = 1; j <= nx; ++j)
    for (int k = 1; k <= ny; ++k)
      big = std::max(
          big, std::abs(cplx(re[k - 1][j - 1].get<double>(), im[k - 1][j - 1].get<double>())));
  // A map of zeros would reduce the tolerance to 0, so this stops the test before such a
  // comparison.
  ASSERT_GT(big, 0.0);
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      const int e = (k - 1) * nx + j;
      // Uses the table as assemble_fast left it; renumbering in between would pick the wrong
      // entries of z.
      const cplx strain = rp::solid1_vertical_strain(z.data(), xnod_table(), e, h);
      // The maps are stored row by row with k first, both indices from 0.
      const cplx want(re[k - 1][j - 1].get<double>(), im[k - 1][j - 1].get<double>());
      EXPECT_LE(std::abs(strain - want), 1e-8 * big) << "cell " << j << "," << k;
    }
  }
}

// Each name is handed to rp_test::expected and becomes a test of its own. The cost of the dense
// solution grows steeply with the grid, which limits the cases that suit this suite.
INSTANTIATE_TEST_SUITE_P(Cases, UniformCaseStrain,
                         ::testing::Values("f_1x1_permafrost", "f_3x3_shaley",
                                           "two_layer_permafrost_10x12", "a_permafrost_uniform_20",
                                           "b_shaley_uniform_20_t"));

}  // namespace
