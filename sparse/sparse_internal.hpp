// Internal routines of the sparse direct solver, reachable for tests and
// benchmarks. All arrays are 1-based (p[i] is entry i). Nothing here
// allocates: every array is a view into the caller's storage.
#pragma once

#include <cstdint>

#include "core/types.hpp"

namespace rp {

using i32 = std::int32_t;

// ---------------------------------------------------------------------------
// Minimum-degree ordering on the element (quotient-graph) model.
//
// The list store has list_cap entries: entry s holds item[s] and link[s].
// Slots 1..n of link are chain heads; stamp shares slots 1..n of item.
// dprev and dnext are per-number fields (zodrv passes c and ic).

// Whole ordering: set-up, then one minimum-degree vertex at a time. On
// success dprev holds c (c[k] = vertex placed k-th) and dnext holds ic.
void md(int n, const i32* ia, const i32* ja, int list_cap, i32* item, i32* link, i32* dhead,
        i32* dprev, i32* dnext, i32* stamp, int& flag);

// Set-up: element lists from the strict upper triangle, degree lists.
// flag = 9n + i when the store fills while row i is read.
void mdi(int n, const i32* ia, const i32* ja, int list_cap, i32* item, i32* link, i32* dhead,
         i32* dprev, i32* dnext, i32* stamp, int& flag);

// Forms element x: its boundary list from its element list and the
// boundaries of the elements it absorbs.
void mdm(int x, i32* item, i32* link, i32* dprev, i32* dnext, i32* stamp);

// Purges the lists of the boundary vertices of x, numbers interior vertices
// (k is the running count of numbered vertices) and marks representatives
// and duplicates.
void mdp(int x, int& k, i32* item, i32* link, i32* dhead, i32* dprev, i32* dnext, i32* stamp);

// Recomputes the degrees of the boundary vertices of x and puts them back
// into the degree lists; lowers dmin when needed.
void mdu(int x, int& dmin, i32* item, i32* link, i32* dhead, i32* dprev, i32* dnext, i32* stamp);

// Moves the entries of a matrix stored by one triangle so that it is upper
// triangular in the order ic. row_count has n slots, target ia[n+1]-1.
// diag_first puts each row's diagonal entry in the row's first slot.
void zsro(int n, const i32* ic, i32* ia, i32* ja, cplx* avec, i32* row_count, i32* target,
          bool diag_first);

// ---------------------------------------------------------------------------
// Sparse LU without pivoting, M = L U with M(k, m) = A(row_order(k),
// col_order(m)); L holds the pivots, U has a unit diagonal, both stored by
// rows without their diagonals.

// A pivot p of row k is treated as zero when |p| <= kPivotTol * (largest
// |entry| of the row of A taken as row k). Systems that are singular in exact
// arithmetic (no fluid friction, or zero frequency, on grids with interior
// vertices) meet pivots that are rounding noise instead of exact zeros.
// Measured with bench_pivot_margin on the assembled systems of the uniform
// example cells (grids 1x1 to 60x60, 1e-3 to 1e4 Hz, cells of 1e-4 to 1 m):
// well-posed systems keep every ratio >= 1.5e-11 (the smallest at 1e-3 Hz
// and h = 1e-4 m, where the friction term is smallest), singular ones reach
// <= 1.9e-16. The threshold sits near the geometric mean of the two.
inline constexpr double kPivotTol = 5e-14;

// Symbolic factorization: the structures of L (lrow, lcol) and U (urow,
// ucol). rowlist has n+1 slots, prune n.
void znsf(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja, i32* lrow,
          i32* lcol, int lcol_cap, i32* urow, i32* ucol, int ucol_cap, i32* rowlist, i32* prune,
          int& flag);

// Numeric factorization with the structure of znsf; solves M y = rhs on the
// way and writes z. lval_cap is the capacity of lval. piv_tol is the
// relative pivot threshold (0 keeps only the exact-zero rule).
void znnf(int n, const i32* row_order, const i32* col_order, const i32* col_pos, const i32* ia,
          const i32* ja, const cplx* avec, cplx* z, const cplx* rhs_m, const i32* lrow,
          const i32* lcol, cplx* lval, int lval_cap, cplx* dinv, const i32* urow, const i32* ucol,
          cplx* uval, int uval_cap, cplx* xrow, cplx* ywork, int& flag,
          double piv_tol = kPivotTol);

// The numeric factorization works on groups of rows with identical
// structure, a panel of rows at a time, with source blocks of up to
// sub_block rows of U (see lu_numeric_blocked.cpp). Any setting gives the same bits; these
// only change the speed. panel_rows and sub_block are limited to 1 .. 64.
struct LuBlocking {
  int sub_block = 32;
  int panel_rows = 16;
};
LuBlocking lu_blocking();
void lu_set_blocking(const LuBlocking& b);

// Counts of the blocked numeric factorization, filled while a LuStats is set
// (benchmarks): source blocks applied, and their sizes summed.
struct LuStats {
  long panels = 0, panel_rows = 0;
  long blocks = 0;          // source blocks applied to some rows of a panel
  long block_rows = 0;      // rows that took each block, summed
  long block_t = 0;         // source rows of each block, summed
  long block_cols = 0;      // columns of each block's rectangle, summed
  long gathered = 0;        // blocks whose columns are not consecutive in the accumulator
  double rect_madds = 0;    // multiply-adds of the rectangles
  double tri_madds = 0;     // multiply-adds of the triangles
  double u_bytes = 0;       // bytes of U read by the rectangles (once per block)
};
void lu_set_stats(LuStats* s);  // null: no counting

// Kernel level of the numeric factorization: 0 the plain row-by-row loop,
// 1 SSE2, 2 AVX2, 3 AVX-512 vectors. By default (-1) the widest level the
// processor offers; every level gives the same bits. lu_set_kernel_level
// refuses a level the processor lacks.
int lu_kernel_level();
int lu_widest_kernel_level();
bool lu_set_kernel_level(int level);
const char* lu_kernel_name(int level);
// The kernel's multiply-add x = x - l*u on operands in registers, repeated
// passes times over a few vectors (a rate check for benchmarks). Returns the
// number of multiply-adds done, 0 for a level the processor lacks.
double lu_kernel_peak(int level, long passes);

// Solve with the stored factors.
void znns(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork);

// Solve of the transposed system with the stored factors.
void znnt(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork);

// Layout of the factorization inside the work space (zndrv). Integer slots
// during the symbolic step, complex slots for the numeric part.
struct LuLayout {
  // symbolic step, integer slots
  int lrow = 0, urow = 0, lcol = 0, lcol_cap = 0, rowlist = 0, prune = 0, ucol = 0, ucol_cap = 0;
  int t = 0;  // 4*work_size - 4n - 3
  // numeric part (after ucol has moved next to lcol)
  int nl = 0, nu = 0;
  int ucol_moved = 0;                    // integer slot of ucol after the move
  int lv = 0, dinv = 0, uval = 0, uval_cap = 0, ywork = 0, xrow = 0;  // complex slots
};
void lu_symbolic_layout(int n, int work_size, LuLayout& l);
void lu_numeric_layout(int n, int work_size, int nl, int nu, LuLayout& l);

}  // namespace rp
