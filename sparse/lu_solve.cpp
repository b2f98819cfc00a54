// Solves with the factors: the back substitution shared by the numeric
// factorization and the solve, the solve and the transposed solve.
#include "sparse/lu_numeric.hpp"

namespace rp {

// U has an implied unit diagonal, so nothing is divided. Row k needs only later unknowns, hence
// the descent: with U(1,2) = 3 and ywork = (5, 1), ywork[1] becomes 5 - 3*1 = 2.
void lu_back_substitute(int n, const i32* col_order, const i32* urow, const i32* ucol,
                        const cplx* uval, cplx* ywork, cplx* z) {
  for (int k = n; k >= 1; --k) {
    cplx y = ywork[k];
    for (int j = urow[k]; j < urow[k + 1]; ++j) y = y - uval[j] * ywork[ucol[j]];
    ywork[k] = y;
    z[col_order[k]] = y;
  }
}

void znns(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork) {
  for (int k = 1; k <= n; ++k) {
    cplx y = rhs_m[row_order[k]];
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) y = y - lval[j] * ywork[lcol[j]];
    // L keeps its pivots on the diagonal, stored inverted in dinv.
    ywork[k] = y * dinv[k];
  }
  // z is first written here, after rhs_m is fully read, so the two may be one array.
  lu_back_substitute(n, col_order, urow, ucol, uval, ywork, z);
}

// Solves with the transpose, unconjugated: U^T forward, then L^T backward, with the two orders
// swapping roles.
void znnt(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork) {
  for (int k = 1; k <= n; ++k) ywork[k] = rhs_m[col_order[k]];
  for (int k = 1; k <= n; ++k) {
    const cplx t = ywork[k];
    // Row k of U is column k of U^T, so the finished t is pushed into later unknowns.
    for (int j = urow[k]; j < urow[k + 1]; ++j) ywork[ucol[j]] = ywork[ucol[j]] - uval[j] * t;
  }
  for (int k = n; k >= 1; --k) {
    const cplx t = ywork[k] * dinv[k];
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) ywork[lcol[j]] = ywork[lcol[j]] - lval[j] * t;
    z[row_order[k]] = t;
  }
}

}  // namespace rp
