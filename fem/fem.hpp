// Finite elements of the compressibility test: global numbering, element
// system and assembly of the global system in Yale storage.
#pragma once

#include <cstdint>
#include <vector>

#include "core/large_block.hpp"
#include "core/material.hpp"
#include "core/small_matrix.hpp"
#include "core/types.hpp"
#include "fem/numbering.hpp"

namespace rp {

inline constexpr int kStoredPerRow = kMaxCouplings;  // room for the entries of a row, at most
inline constexpr int kMaxStored = kStoredPerRow * kMaxUnknowns;  // 1,065,792 matrix entries

// Global matrix in compressed-row (Yale) storage, 1-based throughout.
struct YaleMatrix {
  int n = 0;
  Vec1<std::int32_t> ia{kMaxUnknowns + 1};
  Vec1<std::int32_t> ja{kMaxStored};
  Vec1<cplx> avec{kMaxStored};
  // Room for the 60 x 60 grid's matrix, or for a matrix of rows rows.
  YaleMatrix() = default;
  explicit YaleMatrix(int rows)
      : ia(rows + 1), ja(kStoredPerRow * rows), avec(kStoredPerRow * rows) {}
  int stored() const { return ia(n + 1) - 1; }
  // Room for exactly a matrix of rows rows.
  void size_for(int rows) {
    ia.size_exactly(rows + 1);
    ja.size_exactly(kStoredPerRow * rows);
    avec.size_exactly(kStoredPerRow * rows);
  }
};

// The sides of the cells of a tensor-product grid of rectangles: column j
// is hx(j) wide, row k is hy(k) high (1-based).
struct CellSides {
  std::vector<double> x{0.0}, y{0.0};  // x[j], y[k]; index 0 unused
  int nx() const { return static_cast<int>(x.size()) - 1; }
  int ny() const { return static_cast<int>(y.size()) - 1; }
  double hx(int j) const { return x[static_cast<std::size_t>(j)]; }
  double hy(int k) const { return y[static_cast<std::size_t>(k)]; }
};

// nx x ny squares of side h.
CellSides uniform_sides(int nx, int ny, double h);

// Element matrix (20 x 20) and load (20) with 1-based access.
using LocalMatrix = CMat<kLocal>;
using LocalVector = CVec<kLocal>;

// Switches inertia off for the compressibility test: sets the six mass
// coefficients of cells 1..nx x 1..ny to zero.
void zero_inertia(int nx, int ny, MaterialCoefficients& mc);

// Element matrix and load of cell (j, k), with the cell's coefficients as
// given (the -omega^2 terms vanish once zero_inertia has run). The matrix is
// the same in both tests; the load of a top-row cell is on the vertical
// displacements of both solids at its top vertices in the specified test, on
// those of solid 1 alone in the bonded test (where they are the plate's).
void local_sys(int j, int k, int nx, int ny, double omega, double h, const MaterialCoefficients& mc,
               LocalMatrix& a_loc, LocalVector& rhs_loc, TestKind test = TestKind::specified);
// The same on a rectangular cell hx wide and hy high (bit for bit the square
// cell's where hx = hy = h).
void local_sys(int j, int k, int nx, int ny, double omega, double hx, double hy,
               const MaterialCoefficients& mc, LocalMatrix& a_loc, LocalVector& rhs_loc,
               TestKind test = TestKind::specified);

// The element matrix of cell (j, k), hx x hy, without any side condition:
// the bilinear form alone, complex symmetric.
void element_form(int j, int k, double omega, double hx, double hy, const MaterialCoefficients& mc,
                  LocalMatrix& a_loc);

// Adds v to entry (R, C), inserting it in sorted position if absent.
void contribucion_yale(int C, int R, cplx v, int n, YaleMatrix& a);

// Assembles the global matrix and right-hand side rhs_m (1-based, n =
// unknowns(nx, ny, test) entries) of the test, with xnod numbered for that
// test. Where two local unknowns of an element share a global number (u1y
// and u3y at a top vertex in the bonded test), their rows and columns add.
void global_sist(double omega, int nx, int ny, double h, const XNod& xnod,
                 const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m,
                 TestKind test = TestKind::specified);

// The same on the rectangles of sides (nx = sides.nx(), ny = sides.ny()).
void global_sist(double omega, const CellSides& sides, const XNod& xnod,
                 const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m,
                 TestKind test = TestKind::specified);

// global_sist in its two steps: the sorted pattern (ia, and ja with every
// column negated until its entry receives its first contribution; the
// cleared right-hand side), then the element contributions. Between them a
// caller may read the pattern from ia and |ja|.
void global_pattern(int nx, int ny, const XNod& xnod, YaleMatrix& a, cplx* rhs_m,
                    TestKind test = TestKind::specified);
void global_values(double omega, int nx, int ny, double h, const XNod& xnod,
                   const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m,
                   TestKind test = TestKind::specified);
void global_values(double omega, const CellSides& sides, const XNod& xnod,
                   const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m,
                   TestKind test = TestKind::specified);

// Where every element contribution of one grid and test lands in the Yale
// arrays of global_sist, kept so that a matrix of the same pattern (another
// frequency on the grid) is assembled without building and searching its
// rows again. Holds the row pointers and, per element, row and column of the
// element matrix, the slot of the contribution in its row (below 64, as a
// row holds at most kMaxCouplings entries) plus kFirstContribution where it
// is the first one the entry receives in the assembly's order.
struct AssemblyPlan {
  static constexpr std::uint8_t kFirstContribution = 0x80;
  int nx = 0, ny = 0;
  TestKind test = TestKind::specified;
  bool ready = false;                                          // made for nx, ny and test
  std::vector<std::int32_t, LargeAllocator<std::int32_t>> ia;  // 1 .. n + 1
  std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> slot;
  bool holds(int nx_, int ny_, TestKind test_) const {
    return ready && nx == nx_ && ny == ny_ && test == test_;
  }
  double bytes() const {
    return static_cast<double>(ia.capacity() * sizeof(std::int32_t) + slot.capacity());
  }
};

// Bytes of the plan of an nx x ny grid.
inline double assembly_plan_bytes(int nx, int ny) {
  return static_cast<double>(nx) * ny * kLocal * kLocal +
         (static_cast<double>(unknowns(nx, ny)) + 2) * sizeof(std::int32_t);
}

// global_sist through plan: the same arrays (the whole storage, as global_sist
// clears it) and load, every value formed by the same operations in the same
// order. A plan made for another grid or test is made anew from global_sist's
// result; a std::bad_alloc while making it leaves the plan empty and the
// system assembled.
void global_sist_planned(double omega, int nx, int ny, double h, const XNod& xnod,
                         const MaterialCoefficients& mc, AssemblyPlan& plan, YaleMatrix& a,
                         cplx* rhs_m, TestKind test = TestKind::specified);
void global_sist_planned(double omega, const CellSides& sides, const XNod& xnod,
                         const MaterialCoefficients& mc, AssemblyPlan& plan, YaleMatrix& a,
                         cplx* rhs_m, TestKind test = TestKind::specified);

// The same result, built entry by entry with contribucion_yale (reference for
// tests and benchmarks; quadratic cost).
void global_sist_literal(double omega, int nx, int ny, double h, const XNod& xnod,
                         const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m,
                         TestKind test = TestKind::specified);

}  // namespace rp
