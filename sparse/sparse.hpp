// Sparse direct solver: minimum-degree ordering and sparse LU without
// pivoting of a complex system A z = rhs_m, in one preallocated work space.
// The solver knows matrices only: rows, columns and values.
//
// This is the row-by-row back end of the solver's front door (solver.hpp:
// one Solver record, its options, statuses and figures, over both back
// ends), the one the programs use up to 60 x 60 cells and the reference the
// supernodal back end (supernodal.hpp: symbolic and numeric records, dense
// block kernels, threads) is tested against; that one takes larger grids,
// ordered by minimum degree or by an order the caller gives (the programs
// give the grid's own nested dissection). Files of the supernodal solver:
//   supernodal.hpp        its interface and records
//   sn_internal.hpp       routines shared by its files (tests reach them)
//   sn_pattern.cpp        rows checked, transposed partners of the entries
//   sn_order.cpp          minimum degree (md), whether a given order is a
//                         permutation
//   sn_symbolic.cpp       elimination tree, postorder, column counts, relaxed
//                         supernodes, row lists, arrowhead order of A,
//                         offsets, stacks, thread plan
//   sn_numeric.cpp        multifrontal factorization (assembly, extend-add,
//                         threads, forward substitution on the way)
//   sn_front.cpp          dense partial LU of one front
//   sn_solve.cpp          substitution with L and U kept
//   dense_kernels*.{hpp,cpp}  the product C - A op(B) at three vector widths
//                         (the only code built with fused multiply-adds)
//
// Conventions. All arrays are 1-based: p[i] is entry i, element 0 is
// unused. A matrix is stored by rows (Yale storage): row i holds positions
// ia[i] .. ia[i+1]-1 of ja (columns) and avec (values). Nothing allocates:
// every array is the caller's, and the work space of work_size complex slots
// is also read as 4*work_size integer slots (complex slot t covers integer
// slots 4t-3 .. 4t, see core/workspace.hpp).
//
// Routine names. The solver routines carry the prefix z (double complex)
// before a short name; the minimum-degree routines carry none. The names are
// kept, and read as:
//
//   zodrv  ordering driver                      (this file)
//   zsro   symmetric reordering                 (sparse_internal.hpp)
//   md     minimum degree                       (sparse_internal.hpp)
//   mdi    minimum degree: initialization
//   mdm    minimum degree: make the new element
//   mdp    minimum degree: purge
//   mdu    minimum degree: update of the degrees
//   zndrv  nonsymmetric (LU) driver             (this file)
//   znsf   nonsymmetric symbolic factorization  (sparse_internal.hpp)
//   znnf   nonsymmetric numeric factorization
//   znns   nonsymmetric numeric solve
//   znnt   nonsymmetric numeric solve with the transpose
//
// Flag codes. zodrv and zndrv return 0 or one code of one scheme: the
// multiple of n names the cause, the remainder the row r of A or the
// position k in the new order.
//
//   flag      set by  meaning
//   0                 success
//   n + r     znsf    row r of A has no entry
//   2n + r    znsf    row r of A holds a column twice
//   3n + k    znsf    lcol full while row k was analysed
//   4n + 1    znnf    lval smaller than the L structure (not through zndrv)
//   5n + k    znsf    no diagonal entry in the structure of row k of M
//                     (structurally zero pivot)
//   6n + k    znsf    ucol full while row k was analysed
//   7n + 1    znnf    uval smaller than the U structure (esp < 0 tells the
//                     shortage)
//   8n + k    znnf    pivot of row k zero, or negligible (kPivotTol)
//   9n + i    mdi     list store of the ordering full while row i was read
//   10n + 1   zodrv,  work space too small before a stage
//             zndrv
//   11n + 1   zodrv,  mode outside 1 .. 5; nothing is done
//             zndrv
#pragma once

#include <cstdint>

#include "core/types.hpp"
#include "core/workspace.hpp"

namespace rp {

// The order of elimination, for either back end: minimum degree on the
// symmetrized pattern, or an order the caller gives (one that is not a
// permutation of the unknowns is not taken; minimum degree is).
enum class Ordering { minimum_degree, given };

// ---------------------------------------------------------------------------
// Ordering
//
// zodrv (ordering driver) orders the unknowns of a matrix with a symmetric
// pattern by minimum degree on the element (quotient-graph) model, reading
// only the strict upper triangle, and on request reorders a matrix stored by
// one triangle so that it is upper triangular in the new order. c[k] is the
// unknown placed k-th, ic its inverse (ic[c[k]] = k).
//
// mode 1: ordering; 2: ordering, then reordering of the matrix; 3:
// reordering with the given ic; 4 and 5: as 2 and 3 with each row's diagonal
// entry first. flag: 0, 9n + i, 10n + 1 or 11n + 1.
//
// The work space read as work_size integers, phase by phase:
//
// Ordering (modes 1, 2, 4), with list_cap = (work_size - n) / 2:
//   integer slots                    array   holds
//   1 .. list_cap                    item    value of each entry of the list
//                                            store (entries n+1 .. list_cap)
//   1 .. n (inside item)             stamp   per number x: in mdi the degree
//                                            being counted, then 0; during the
//                                            elimination a mark compared with
//                                            the stamp of the current step,
//                                            except for an element that has a
//                                            representative: minus the count
//                                            of the new element's boundary
//                                            vertices found in its boundary
//   list_cap+1 .. 2 list_cap         link    link[x], x <= n: first entry of
//                                            the chain of x; link[s]: next
//                                            entry, 0 ending a chain
//   2 list_cap+1 .. 2 list_cap+n     dhead   first vertex of each degree list
//   c (the caller's)                 dprev   degree-list back link, then the
//                                            boundary size of an element and
//                                            the state of a vertex under
//                                            update; at the end c
//   ic (the caller's)                dnext   degree-list forward link, minus
//                                            the elimination position of an
//                                            eliminated number; at the end ic
// The chain of an uneliminated vertex is its element list (adjacent active
// elements and vertices), that of an active element its boundary list (its
// uneliminated vertices). A new element's lists reuse the entries freed by
// the purge, so the set-up's n + 2K entries (K entries above the diagonal)
// suffice: work_size >= 3n + 4K.
//
// Reordering (modes 2 .. 5), with nnz = ia[n+1] - 1:
//   work_size-n+1 .. work_size       row_count  entries of each new row, then
//                                               the next free place of the row
//   work_size-n-nnz+1 .. work_size-n target     new row of each entry, then
//                                               its new position
void zodrv(int n, std::int32_t* ia, std::int32_t* ja, cplx* avec, std::int32_t* c, std::int32_t* ic,
           int work_size, WorkSpace& work, int mode, int& flag);

// ---------------------------------------------------------------------------
// LU factorization
//
// M = L U with M(k, m) = A(row_order(k), col_order(m)) and col_pos the
// inverse of col_order; L lower triangular with the pivots on its diagonal,
// U upper triangular with a unit diagonal, both stored by rows without their
// diagonals (see LuFactors). No pivoting: the orders are the caller's.

// A pivot p of row k is treated as zero when |p| <= kPivotTol * (largest
// |entry| of the row of A taken as row k). Systems that are singular in exact
// arithmetic meet pivots that are rounding noise instead of exact zeros. On
// the systems this solver is used for, bench_pivot_margin finds every ratio
// |p| / (largest |entry|) of a well-posed system >= 1.5e-11, and a ratio
// <= 1.9e-16 in every singular one (bench/README_solver.md); the threshold
// sits near the geometric mean of the two.
inline constexpr double kPivotTol = 5e-14;

// The blocked numeric factorization works on panels of up to panel_rows
// consecutive rows with the same structure, and applies the rows of U to
// them in source blocks of up to block_sources rows (see
// lu_numeric_blocked.cpp). Both are limited to 1 .. 64. Any setting gives the
// same bits; it only changes the speed.
struct LuBlocking {
  int block_sources = 32;
  int panel_rows = 16;
};

// Counts of the blocked numeric factorization, added up (benchmarks).
struct LuStats {
  long panels = 0, panel_rows = 0;
  long blocks = 0;         // source blocks applied to some rows of a panel
  long block_rows = 0;     // panel rows that took each block, summed
  long block_sources = 0;  // source rows of each block, summed
  long block_cols = 0;     // columns of each block's rectangle, summed
  long gathered = 0;       // blocks whose columns are not consecutive in the accumulator
  double rect_madds = 0;   // multiply-adds of the rectangles
  double tri_madds = 0;    // multiply-adds of the triangles
  double u_bytes = 0;      // bytes of U read by the rectangles (once per block)
};

// How the numeric factorization runs; the caller of zndrv and znnf passes
// it. Only pivot_tol changes results; the other fields change the speed.
struct LuOptions {
  // 0 the plain row-by-row loop, 1 SSE2, 2 AVX2, 3 AVX-512 vector kernels;
  // a negative level, or one the processor lacks, runs the widest it has.
  int kernel_level = -1;
  LuBlocking blocking;
  LuStats* stats = nullptr;  // counts are added here when not null
  // Relative pivot threshold (see kPivotTol); 0 keeps only the exact-zero rule.
  double pivot_tol = kPivotTol;
};

// The kernel level that options select on this processor, the widest level
// it offers, and the name of a level (0: "row by row").
int lu_kernel_level(const LuOptions& options);
int lu_widest_kernel_level();
const char* lu_kernel_name(int level);
// The kernel's multiply-add x = x - l*u on operands in registers, repeated
// passes times over a few vectors (a rate check for benchmarks). Returns the
// number of multiply-adds done, 0 for a level the processor lacks.
double lu_kernel_peak(int level, long passes);

// zndrv (nonsymmetric LU driver). mode 1: symbolic + numeric factorization +
// solve; 2: numeric factorization + solve on the structure kept in work; 3:
// solve with the kept factors; 4: solve of the transposed system A^T z =
// rhs_m (no conjugation); 5: symbolic factorization only. z receives the
// solution in modes 1 .. 4. esp is the excess storage in complex slots:
// uval_cap - nU once the numeric layout is known, T/4 when the symbolic step
// fails. flag (see the table above) is written in modes 1, 2, 5 and for a bad
// mode; modes 3 and 4 leave it as it was. A, rhs_m and the orders are not
// changed.
//
// The work space, phase by phase (T = 4 work_size - 4n - 3):
// Symbolic step (modes 1, 5), integer slots:
//   1 .. n+1                     lrow
//   n+2 .. 2n+2                  urow
//   2n+3 .. 2n+2+T/2             lcol (capacity lcol_cap = T/2)
//   next n+1                     rowlist: sorted linked list of the row analysed
//   next n                       prune: last position of each U row still merged
//   the rest                     ucol (capacity T - T/2)
// then ucol moves down next to the nL used slots of lcol.
// Numeric part (modes 1 .. 4), complex slots, lv = (2n + 5 + nL + nU)/4 + 1:
//   1 .. lv-1                    the integer data: lrow, urow, lcol, ucol
//   lv .. lv+nL-1                lval
//   next n                       dinv: reciprocal pivots
//   up to work_size-2n           uval, capacity uval_cap; the blocked
//                                factorization keeps its accumulators and l
//                                factors in the free part
//   work_size-2n+1 .. work_size-n  ywork: intermediate solution
//   work_size-n+1 .. work_size   xrow: accumulator of the row-by-row form;
//                                the blocked form keeps its integer scratch
//                                there
void zndrv(int n, const std::int32_t* row_order, const std::int32_t* col_order,
           const std::int32_t* col_pos, const std::int32_t* ia, const std::int32_t* ja,
           const cplx* avec, const cplx* rhs_m, cplx* z, int work_size, WorkSpace& work, int& esp,
           int mode, int& flag, const LuOptions& options);

// A view of the factorization that zndrv left in the work space, 1-based:
// row k of L is lcol[j], lval[j] for j = lrow[k] .. lrow[k+1]-1, row k of U
// ucol[j], uval[j] for j = urow[k] .. urow[k+1]-1, columns increasing; dinv[k]
// is 1 / pivot k. After mode 5 only the structure (nl, nu, lrow, urow, lcol,
// ucol) is meaningful; after a mode 1 or 2 with flag 8n + k the rows before k
// are factorized.
struct LuFactors {
  int n = 0;
  int nl = 0, nu = 0;  // entries of L and of U, without their diagonals
  const std::int32_t *lrow = nullptr, *urow = nullptr, *lcol = nullptr, *ucol = nullptr;
  cplx *lval = nullptr, *dinv = nullptr, *uval = nullptr;
  int uval_cap = 0;
  cplx *ywork = nullptr, *xrow = nullptr;  // the working vectors
  // First complex slot of the numeric part: a caller that runs znnf itself
  // after mode 5 first calls work.reuse_as_complex(lv, work_size).
  int lv = 0;
};
LuFactors lu_factors(int n, int work_size, WorkSpace& work);

}  // namespace rp
