// Numeric factorization, one row at a time with a dense accumulator.
#include <cmath>

#include "core/complex_ops.hpp"
#include "sparse/lu_numeric.hpp"

namespace rp {

// The plain form of the algorithm, used when the work space leaves no room for
// the blocked form or when it is chosen (kernel level 0).
void znnf_rows(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
               const cplx* avec, const cplx* rhs_m, const i32* lrow, const i32* lcol, cplx* lval,
               cplx* dinv, const i32* urow, const i32* ucol, cplx* uval, cplx* xrow, cplx* ywork,
               int& flag, double pivot_tol) {
  xrow = reuse_as<cplx>(xrow + 1, static_cast<std::size_t>(n) * sizeof(cplx)) - 1;
  const cplx zero(0.0, 0.0);
  for (int k = 1; k <= n; ++k) {
    const int r = row_order[k];
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) xrow[lcol[j]] = zero;
    xrow[k] = zero;
    for (int j = urow[k]; j < urow[k + 1]; ++j) xrow[ucol[j]] = zero;
    // scatter row r of A; note its largest modulus for the pivot test
    double rowmax = 0.0;
    for (int j = ia[r]; j < ia[r + 1]; ++j) {
      xrow[col_pos[ja[j]]] = avec[j];
      const double a = std::abs(avec[j]);
      if (a > rowmax) rowmax = a;
    }
    cplx y = rhs_m[r];
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) {
      const int i = lcol[j];
      const cplx li = xrow[i];
      lval[j] = li;
      y = y - li * ywork[i];
      for (int jj = urow[i]; jj < urow[i + 1]; ++jj) {
        const int m = ucol[jj];
        xrow[m] = xrow[m] - li * uval[jj];
      }
    }
    const cplx p = xrow[k];
    if (p.real() == 0.0 && p.imag() == 0.0) {
      flag = 8 * n + k;
      return;
    }
    // A pivot that is rounding noise against its row counts as zero. A NaN
    // pivot, or a row with an infinite entry, passes as before.
    if (std::abs(p) <= pivot_tol * rowmax && std::isfinite(rowmax)) {
      flag = 8 * n + k;
      return;
    }
    const cplx dk = crecip(p);
    dinv[k] = dk;
    ywork[k] = y * dk;
    for (int j = urow[k]; j < urow[k + 1]; ++j) uval[j] = xrow[ucol[j]] * dk;
  }
  flag = 0;
}

}  // namespace rp
