// Factorization driver and sparse LU without pivoting: symbolic step,
// numeric step with the forward solve, and solves with stored factors.
#include <cmath>

#include "core/complex_ops.hpp"
#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"

namespace rp {

void lu_symbolic_layout(int n, int work_size, LuLayout& l) {
  l.t = 4 * work_size - 4 * n - 3;
  l.lcol_cap = l.t / 2;
  l.ucol_cap = l.t - l.lcol_cap;
  l.lrow = 0;                         // lrow[k] is integer slot k
  l.urow = n + 1;                     // urow[k] is integer slot n+1+k
  l.lcol = 2 * n + 2;                 // lcol[j] is integer slot 2n+2+j
  l.rowlist = l.lcol + l.lcol_cap;    // n+1 slots
  l.prune = l.rowlist + n + 1;        // n slots
  l.ucol = l.prune + n;               // the rest
}

void lu_numeric_layout(int n, int work_size, int nl, int nu, LuLayout& l) {
  l.nl = nl;
  l.nu = nu;
  l.ucol_moved = 2 * n + 2 + nl;
  l.lv = (2 * n + 5 + nl + nu) / 4 + 1;  // first complex slot above the integer data
  l.dinv = l.lv + nl;
  l.uval = l.dinv + n;
  l.uval_cap = work_size - 2 * n - l.uval + 1;
  l.ywork = work_size - 2 * n;  // ywork[k] is complex slot work_size-2n+k
  l.xrow = work_size - n;
}

void zndrv(int n, const std::int32_t* row_order, const std::int32_t* col_order,
           const std::int32_t* col_pos, const std::int32_t* ia, const std::int32_t* ja,
           const cplx* avec, const cplx* rhs_m, cplx* z, int work_size, WorkSpace& work, int& esp,
           int mode, int& flag) {
  if (mode < 1 || mode > 5) {
    flag = 11 * n + 1;
    return;
  }
  LuLayout l;
  if (mode == 1 || mode == 5) {
    lu_symbolic_layout(n, work_size, l);
    esp = l.t / 4;
    if (l.lcol_cap <= 0 || l.ucol_cap <= 0) {
      flag = 10 * n + 1;
      return;
    }
    work.reuse_as_int(1, static_cast<std::size_t>(4) * static_cast<std::size_t>(work_size));
    i32* iw = work.iv();
    znsf(n, row_order, col_pos, ia, ja, iw + l.lrow, iw + l.lcol, l.lcol_cap, iw + l.urow,
         iw + l.ucol, l.ucol_cap, iw + l.rowlist, iw + l.prune, flag);
    if (flag != 0) return;
    // ucol moves down, next to the nL used slots of lcol
    const int nl = iw[l.lrow + n + 1] - 1;
    const int nu = iw[l.urow + n + 1] - 1;
    i32* to = iw + l.lcol + nl;
    const i32* from = iw + l.ucol;
    for (int j = 1; j <= nu; ++j) to[j] = from[j];
  }
  const i32* iw = work.iv();
  const int nl = iw[n + 1] - 1;
  const int nu = iw[n + 1 + n + 1] - 1;
  lu_numeric_layout(n, work_size, nl, nu, l);
  esp = l.uval_cap - nu;

  if ((mode == 1 || mode == 2) && l.uval_cap <= 0) {
    flag = 10 * n + 1;
    return;
  }
  if (mode == 5) return;
  // The region above the integer data holds complex values from here on.
  if (mode == 1 || mode == 2) {
    work.reuse_as_complex(static_cast<std::size_t>(l.lv), static_cast<std::size_t>(work_size));
  }
  const i32* lrow = iw;
  const i32* urow = iw + (n + 1);
  const i32* lcol = iw + (2 * n + 2);
  const i32* ucol = iw + l.ucol_moved;
  cplx* cw = work.cv();
  cplx* lval = cw + (l.lv - 1);
  cplx* dinv = cw + (l.dinv - 1);
  cplx* uval = cw + (l.uval - 1);
  cplx* ywork = cw + l.ywork;
  cplx* xrow = cw + l.xrow;
  if (mode == 1 || mode == 2) {
    znnf(n, row_order, col_order, col_pos, ia, ja, avec, z, rhs_m, lrow, lcol, lval, nl, dinv, urow,
         ucol, uval, l.uval_cap, xrow, ywork, flag);
  } else if (mode == 3) {
    znns(n, row_order, col_order, lrow, lcol, lval, dinv, urow, ucol, uval, z, rhs_m, ywork);
  } else {
    znnt(n, row_order, col_order, lrow, lcol, lval, dinv, urow, ucol, uval, z, rhs_m, ywork);
  }
}

void znsf(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja, i32* lrow,
          i32* lcol, int lcol_cap, i32* urow, i32* ucol, int ucol_cap, i32* rowlist, i32* prune,
          int& flag) {
  const int head = n + 1;  // rowlist[head] is the first column, n+1 ends the list
  int lcount = 0;
  int ucount = 0;
  lrow[1] = 1;
  urow[1] = 1;
  for (int k = 1; k <= n; ++k) {
    rowlist[head] = head;
    const int r = row_order[k];
    if (ia[r + 1] <= ia[r]) {
      flag = n + r;
      return;
    }
    // the permuted columns of row r, sorted
    for (int j = ia[r]; j < ia[r + 1]; ++j) {
      const int m = col_pos[ja[j]];
      int prev = head;
      int cur = rowlist[prev];
      while (cur < m) {
        prev = cur;
        cur = rowlist[cur];
      }
      if (cur == m) {
        flag = 2 * n + r;
        return;
      }
      rowlist[prev] = m;
      rowlist[m] = cur;
    }
    // columns left of the diagonal: entries of L, each bringing the U row
    // of its column (up to its prune bound)
    int i = rowlist[head];
    while (i < k) {
      ++lcount;
      if (lcount > lcol_cap) {
        flag = 3 * n + k;
        return;
      }
      lcol[lcount] = i;
      const int last = prune[i];
      int prev = i;
      for (int j = urow[i]; j <= last; ++j) {
        const int m = ucol[j];
        if (m == k) prune[i] = j;
        int cur = rowlist[prev];
        while (cur < m) {
          prev = cur;
          cur = rowlist[cur];
        }
        if (cur != m) {
          rowlist[prev] = m;
          rowlist[m] = cur;
        }
        prev = m;
      }
      i = rowlist[i];
    }
    if (i != k) {
      flag = 5 * n + k;
      return;
    }
    // columns right of the diagonal: entries of U
    for (int m = rowlist[k]; m != head; m = rowlist[m]) {
      ++ucount;
      if (ucount > ucol_cap) {
        flag = 6 * n + k;
        return;
      }
      ucol[ucount] = m;
    }
    prune[k] = ucount;
    lrow[k + 1] = lcount + 1;
    urow[k + 1] = ucount + 1;
  }
  flag = 0;
}

void znnf(int n, const i32* row_order, const i32* col_order, const i32* col_pos, const i32* ia,
          const i32* ja, const cplx* avec, cplx* z, const cplx* rhs_m, const i32* lrow,
          const i32* lcol, cplx* lval, int lval_cap, cplx* dinv, const i32* urow, const i32* ucol,
          cplx* uval, int uval_cap, cplx* xrow, cplx* ywork, int& flag, double piv_tol) {
  if (lval_cap < lrow[n + 1] - 1) {
    flag = 4 * n + 1;
    return;
  }
  if (uval_cap < urow[n + 1] - 1) {
    flag = 7 * n + 1;
    return;
  }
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
    if (std::abs(p) <= piv_tol * rowmax && std::isfinite(rowmax)) {
      flag = 8 * n + k;
      return;
    }
    const cplx dk = crecip(p);
    dinv[k] = dk;
    ywork[k] = y * dk;
    for (int j = urow[k]; j < urow[k + 1]; ++j) uval[j] = xrow[ucol[j]] * dk;
  }
  for (int k = n; k >= 1; --k) {
    cplx y = ywork[k];
    for (int j = urow[k]; j < urow[k + 1]; ++j) y = y - uval[j] * ywork[ucol[j]];
    ywork[k] = y;
    z[col_order[k]] = y;
  }
  flag = 0;
}

void znns(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork) {
  for (int k = 1; k <= n; ++k) {
    cplx y = rhs_m[row_order[k]];
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) y = y - lval[j] * ywork[lcol[j]];
    ywork[k] = y * dinv[k];
  }
  for (int k = n; k >= 1; --k) {
    cplx y = ywork[k];
    for (int j = urow[k]; j < urow[k + 1]; ++j) y = y - uval[j] * ywork[ucol[j]];
    ywork[k] = y;
    z[col_order[k]] = y;
  }
}

void znnt(int n, const i32* row_order, const i32* col_order, const i32* lrow, const i32* lcol,
          const cplx* lval, const cplx* dinv, const i32* urow, const i32* ucol, const cplx* uval,
          cplx* z, const cplx* rhs_m, cplx* ywork) {
  for (int k = 1; k <= n; ++k) ywork[k] = rhs_m[col_order[k]];
  for (int k = 1; k <= n; ++k) {
    const cplx t = ywork[k];
    for (int j = urow[k]; j < urow[k + 1]; ++j) ywork[ucol[j]] = ywork[ucol[j]] - uval[j] * t;
  }
  for (int k = n; k >= 1; --k) {
    const cplx t = ywork[k] * dinv[k];
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) ywork[lcol[j]] = ywork[lcol[j]] - lval[j] * t;
    z[row_order[k]] = t;
  }
}

}  // namespace rp
