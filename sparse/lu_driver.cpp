// Factorization driver: the layout of the factorization in the work space,
// the stages each mode runs, and the view of the factors it leaves there.
#include <cstdint>

#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"

namespace rp {

void lu_symbolic_layout(int n, int work_size, LuLayout& l) {
  l.t = 4 * work_size - 4 * n - 3;
  l.lcol_cap = l.t / 2;
  l.ucol_cap = l.t - l.lcol_cap;
  l.lrow = 0;                       // lrow[k] is integer slot k
  l.urow = n + 1;                   // urow[k] is integer slot n+1+k
  l.lcol = 2 * n + 2;               // lcol[j] is integer slot 2n+2+j
  l.rowlist = l.lcol + l.lcol_cap;  // n+1 slots
  l.prune = l.rowlist + n + 1;      // n slots
  l.ucol = l.prune + n;             // the rest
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
           int mode, int& flag, const LuOptions& options) {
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
  lu_numeric_layout(n, work_size, iw[n + 1] - 1, iw[2 * n + 2] - 1, l);
  esp = l.uval_cap - l.nu;

  if ((mode == 1 || mode == 2) && l.uval_cap <= 0) {
    flag = 10 * n + 1;
    return;
  }
  if (mode == 5) return;
  // The region above the integer data holds complex values from here on.
  if (mode == 1 || mode == 2) {
    work.reuse_as_complex(static_cast<std::size_t>(l.lv), static_cast<std::size_t>(work_size));
  }
  const LuFactors f = lu_factors(n, work_size, work);
  if (mode == 1 || mode == 2) {
    znnf(n, row_order, col_order, col_pos, ia, ja, avec, z, rhs_m, f.lrow, f.lcol, f.lval, f.nl,
         f.dinv, f.urow, f.ucol, f.uval, f.uval_cap, f.xrow, f.ywork, flag, options);
  } else if (mode == 3) {
    znns(n, row_order, col_order, f.lrow, f.lcol, f.lval, f.dinv, f.urow, f.ucol, f.uval, z, rhs_m,
         f.ywork);
  } else {
    znnt(n, row_order, col_order, f.lrow, f.lcol, f.lval, f.dinv, f.urow, f.ucol, f.uval, z, rhs_m,
         f.ywork);
  }
}

LuFactors lu_factors(int n, int work_size, WorkSpace& work) {
  const i32* iw = work.iv();
  LuLayout l;
  lu_numeric_layout(n, work_size, iw[n + 1] - 1, iw[2 * n + 2] - 1, l);
  cplx* cw = work.cv();
  LuFactors f;
  f.n = n;
  f.nl = l.nl;
  f.nu = l.nu;
  f.lrow = iw;
  f.urow = iw + (n + 1);
  f.lcol = iw + (2 * n + 2);
  f.ucol = iw + l.ucol_moved;
  f.lval = cw + (l.lv - 1);
  f.dinv = cw + (l.dinv - 1);
  f.uval = cw + (l.uval - 1);
  f.uval_cap = l.uval_cap;
  f.ywork = cw + l.ywork;
  f.xrow = cw + l.xrow;
  f.lv = l.lv;
  return f;
}

}  // namespace rp
