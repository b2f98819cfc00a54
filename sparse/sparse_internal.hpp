// Internal routines of the sparse direct solver, reachable for tests and
// benchmarks; sparse.hpp describes the conventions, the names, the flags and
// the use of the work space. All arrays are 1-based (p[i] is entry i).
// Nothing here allocates: every array is a view into the caller's storage.
#pragma once

#include <cstdint>

#include "core/types.hpp"
#include "sparse/sparse.hpp"

namespace rp {

using i32 = std::int32_t;

// ---------------------------------------------------------------------------
// Minimum-degree ordering on the element (quotient-graph) model.
//
// The list store has list_cap entries: entry s holds item[s] and link[s].
// Slots 1..n of link are chain heads; stamp shares slots 1..n of item.
// dprev and dnext are per-number fields (zodrv passes c and ic). The table in
// sparse.hpp (zodrv) says what each holds in each phase.

// md (minimum degree): the whole ordering, set-up, then one vertex of
// minimum degree at a time. On success dprev holds c (c[k] = vertex placed
// k-th) and dnext holds ic.
void md(int n, const i32* ia, const i32* ja, int list_cap, i32* item, i32* link, i32* dhead,
        i32* dprev, i32* dnext, i32* stamp, int& flag);

// mdi (minimum degree: initialization): element lists from the strict upper
// triangle, degree lists. flag = 9n + i when the store fills while row i is
// read.
void mdi(int n, const i32* ia, const i32* ja, int list_cap, i32* item, i32* link, i32* dhead,
         i32* dprev, i32* dnext, i32* stamp, int& flag);

// mdm (minimum degree: make the new element): forms element x, its boundary
// list from its element list and the boundaries of the elements it absorbs.
void mdm(int x, i32* item, i32* link, i32* dprev, i32* dnext, i32* stamp);

// mdp (minimum degree: purge): purges the lists of the boundary vertices of
// x, numbers interior vertices (k is the running count of numbered vertices)
// and marks representatives and duplicates.
void mdp(int x, int& k, i32* item, i32* link, i32* dhead, i32* dprev, i32* dnext, i32* stamp);

// mdu (minimum degree: update of the degrees): recomputes the degrees of the
// boundary vertices of x and puts them back into the degree lists; lowers
// dmin when needed.
void mdu(int x, int& dmin, i32* item, i32* link, i32* dhead, i32* dprev, i32* dnext, i32* stamp);

// zsro (symmetric reordering): moves the entries of a matrix stored by one
// triangle so that it is upper triangular in the order ic. row_count has n slots, target ia[n+1]-1.
// diag_first puts each row's diagonal entry in the row's first slot.
void zsro(int n, const i32* ic, i32* ia, i32* ja, cplx* avec, i32* row_count, i32* target,
          bool diag_first);

// ---------------------------------------------------------------------------
// Sparse LU without pivoting, M = L U with M(k, m) = A(row_order(k),
// col_order(m)); L holds the pivots, U has a unit diagonal, both stored by
// rows without their diagonals.

// znsf (nonsymmetric symbolic factorization): the structures of L (lrow,
// lcol) and U (urow, ucol), columns increasing in each row. rowlist has n+1
// slots, prune n. flag: 0, n + r, 2n + r, 3n + k, 5n + k or 6n + k.
void znsf(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja, i32* lrow,
          i32* lcol, int lcol_cap, i32* urow, i32* ucol, int ucol_cap, i32* rowlist, i32* prune,
          int& flag);

// znnf (nonsymmetric numeric factorization): the values of L and U on the
// structure of znsf; solves M y = rhs on the way and writes z. lval_cap is
// the capacity of lval. options chooses the form, the kernels and the
// blocking and holds the relative pivot threshold. flag: 0, 4n + 1, 7n + 1
// or 8n + k.
void znnf(int n, const i32* row_order, const i32* col_order, const i32* col_pos, const i32* ia,
          const i32* ja, const cplx* avec, cplx* z, const cplx* rhs_m, const i32* lrow,
          const i32* lcol, cplx* lval, int lval_cap, cplx* dinv, const i32* urow, const i32* ucol,
          cplx* uval, int uval_cap, cplx* xrow, cplx* ywork, int& flag, const LuOptions& options);

// znns (nonsymmetric numeric solve): M z = rhs with the stored factors.
void znns(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork);

// znnt (nonsymmetric numeric solve with the transpose): M^T z = rhs with the
// stored factors.
void znnt(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork);

// Layout of the factorization inside the work space (the tables at zndrv in
// sparse.hpp). The symbolic fields are offsets into the integer view: array
// p starts at iv() + p, so p[1] is integer slot p + 1. Of the numeric part,
// lv, dinv and uval are the complex slots of the arrays' first entries,
// ywork and xrow offsets into the complex view.
struct LuLayout {
  // symbolic step
  int lrow = 0, urow = 0, lcol = 0, lcol_cap = 0, rowlist = 0, prune = 0, ucol = 0, ucol_cap = 0;
  int t = 0;  // 4*work_size - 4n - 3
  // numeric part (after ucol has moved next to lcol)
  int nl = 0, nu = 0;  // entries of L and of U
  int ucol_moved = 0;  // offset of ucol after the move
  int lv = 0, dinv = 0, uval = 0, uval_cap = 0, ywork = 0, xrow = 0;
};
void lu_symbolic_layout(int n, int work_size, LuLayout& l);
void lu_numeric_layout(int n, int work_size, int nl, int nu, LuLayout& l);

}  // namespace rp
