// Factorization driver and sparse LU without pivoting: symbolic step,
// numeric step with the forward solve, and solves with stored factors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/complex_ops.hpp"
#include "sparse/lu_kernels.hpp"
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

namespace {

// ---- kernel choice and blocking ---------------------------------------------

const LuKernels* kernels_of_level(int level) {
  switch (level) {
    case 1: return &lu_kernels_sse2;
    case 2: return &lu_kernels_avx2;
    case 3: return &lu_kernels_avx512;
    default: return nullptr;
  }
}

int widest_level() {
  static const int level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 3;
    if (__builtin_cpu_supports("avx2")) return 2;
    return 1;
  }();
  return level;
}

int g_level = -1;  // -1: the widest the processor has
LuBlocking g_blocking;

// Starts the lifetime of objects of type T in bytes that held other objects,
// keeping the bytes (see WorkSpace).
template <class T>
T* reuse_as(void* p, std::size_t bytes) {
  std::memmove(p, p, bytes);
  return std::launder(static_cast<T*>(p));
}

// ---- row-by-row factorization -------------------------------------------------

// The factorization one row at a time with a dense accumulator: the plain
// form of the algorithm, used when the work space leaves no room for the
// blocked form or when it is chosen (level 0).
void znnf_rows(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
               const cplx* avec, const cplx* rhs_m,
               const i32* lrow, const i32* lcol, cplx* lval, cplx* dinv, const i32* urow,
               const i32* ucol, cplx* uval, cplx* xrow, cplx* ywork, int& flag, double piv_tol) {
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
    if (std::abs(p) <= piv_tol * rowmax && std::isfinite(rowmax)) {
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

// ---- blocked factorization ------------------------------------------------------
//
// Two kinds of rows with identical structure are used.
//
// A source chain is a run of rows i, i+1, ..., e of U in which each row is
// the next one plus its first column: U row i = {i+1} + U row i+1. Row i+p
// of the chain then holds columns i+p+1 .. e followed by the columns R of
// U row e. When a row k meets the chain as consecutive L columns i .. e, the
// updates of the chain split into a small triangle (the columns i+1 .. e,
// which are L columns of row k read one after another) and a rectangle
// (the columns R), a product of the chain's l values with a dense block of U.
//
// A target group is a source chain k1 .. k2 in which, moreover, each row of L
// is the previous one plus one column: L row k+1 = L row k + {k}. All its rows
// then have the same full structure F = L row k1 + {k1 .. k2} + U row k2,
// kept as a compact accumulator of |F| columns per row (plus one spare
// column that takes updates outside F, which the structure never has). The
// rows of a group are factorized a panel of rows at a time, all rows of the
// panel together, with the sources in the order of their columns.
//
// Each entry receives exactly the updates of the row-by-row loop, in the same
// order (increasing source column), each l is read after all updates of
// lower columns, and the kernels repeat the arithmetic of that loop, so the
// factors, the pivots, y and z are the same bits.

struct Blocked {
  // problem
  int n;
  const i32 *row_order, *col_pos, *ia, *ja, *lrow, *lcol, *urow, *ucol;
  const cplx* avec;
  const cplx* rhs_m;
  cplx *lval, *dinv, *uval, *ywork;
  double piv_tol;
  const LuKernels* kern;
  int tb;  // largest source block
  int gp;  // rows per panel
  // scratch
  i32* pos;               // pos[col]: place of col in F, -1 outside
  unsigned char* ulink;   // ulink[i]: U row i = {i+1} + U row i+1
  unsigned char* glink;   // glink[k]: rows k and k+1 are in one target group
  i32* idx;               // places of the rectangle's columns
  double* xbase;          // gp accumulator rows
  LanePair* pairs;        // gp x tb
  // the current group and panel
  int k1 = 0, nl1 = 0, fsz = 0, ld = 0, g0 = 0;
  double* x[64];
  double y[64][2];
  double rowmax[64];
};

double* dp(cplx* p) { return reinterpret_cast<double*>(p); }

// Source rows i .. i+t-1 (a chain, or one row), whose first column has place
// c0 in F, applied to panel rows ra .. rb-1.
void apply_block(Blocked& b, int i, int t, int c0, int ra, int rb) {
  const double* tri[64];
  for (int p = 0; p < t; ++p) tri[p] = dp(b.uval + b.urow[i + p]);
  for (int r = ra; r < rb; ++r) {
    const int k = b.k1 + b.g0 + r;
    TriangleArgs ta;
    ta.x = b.x[r] + 2 * c0;
    ta.t = t;
    ta.tri = tri;
    ta.yw = dp(b.ywork + i);
    ta.y = b.y[r];
    ta.lout = dp(b.lval + b.lrow[k] + c0);
    ta.pair = b.pairs + r * b.tb;
    b.kern->triangle(ta);
  }
  const int last = i + t - 1;
  const int cols = b.urow[last + 1] - b.urow[last];
  if (cols == 0) return;
  const double* u[64];
  for (int p = 0; p < t; ++p) u[p] = dp(b.uval + b.urow[i + p] + (t - 1 - p));
  const i32* rc = b.ucol + b.urow[last];
  bool contiguous = true;
  const int first = b.pos[rc[0]];
  for (int q = 0; q < cols; ++q) {
    int at = b.pos[rc[q]];
    if (at < 0) at = b.fsz;  // outside the structure: the spare column
    b.idx[q] = at;
    contiguous = contiguous && at == first + q;
  }
  BlockArgs ba;
  ba.rows = rb - ra;
  ba.x = b.x + ra;
  ba.t = t;
  ba.u = u;
  ba.cols = cols;
  ba.idx = contiguous ? nullptr : b.idx;
  ba.first = first;
  ba.l = b.pairs + ra * b.tb;
  ba.lstride = b.tb;
  b.kern->block(ba);
}

// Rows k1 .. k2 of one target group. Returns false with flag set when a
// pivot fails.
bool factor_group(Blocked& b, int k1, int k2, int& flag) {
  const int n = b.n;
  const int g_rows = k2 - k1 + 1;
  b.k1 = k1;
  b.nl1 = b.lrow[k1 + 1] - b.lrow[k1];
  const int nu2 = b.urow[k2 + 1] - b.urow[k2];
  b.fsz = b.nl1 + g_rows + nu2;
  b.ld = b.fsz + 1;
  for (int q = 0; q < b.nl1; ++q) b.pos[b.lcol[b.lrow[k1] + q]] = q;
  for (int g = 0; g < g_rows; ++g) b.pos[k1 + g] = b.nl1 + g;
  for (int q = 0; q < nu2; ++q) b.pos[b.ucol[b.urow[k2] + q]] = b.nl1 + g_rows + q;

  bool ok = true;
  for (b.g0 = 0; b.g0 < g_rows && ok; b.g0 += b.gp) {
    const int rows = std::min(b.gp, g_rows - b.g0);
    // the rows of A, scattered into zeroed accumulators
    for (int r = 0; r < rows; ++r) {
      const int k = k1 + b.g0 + r;
      double* x = b.xbase + static_cast<std::size_t>(2) * b.ld * r;
      b.x[r] = x;
      std::fill(x, x + 2 * b.ld, 0.0);
      const int ar = b.row_order[k];
      double rowmax = 0.0;
      for (int j = b.ia[ar]; j < b.ia[ar + 1]; ++j) {
        int at = b.pos[b.col_pos[b.ja[j]]];
        if (at < 0) at = b.fsz;
        x[2 * at] = b.avec[j].real();
        x[2 * at + 1] = b.avec[j].imag();
        const double a = std::abs(b.avec[j]);
        if (a > rowmax) rowmax = a;
      }
      b.rowmax[r] = rowmax;
      b.y[r][0] = b.rhs_m[ar].real();
      b.y[r][1] = b.rhs_m[ar].imag();
    }
    // the L columns before the group, in blocks along source chains
    const int j0 = b.lrow[k1];
    const int j1 = b.lrow[k1 + 1];
    for (int j = j0; j < j1;) {
      const int i = b.lcol[j];
      int t = 1;
      while (t < b.tb && j + t < j1 && b.lcol[j + t] == i + t && b.ulink[i + t - 1]) ++t;
      apply_block(b, i, t, j - j0, 0, rows);
      j += t;
    }
    // the group's rows finished in earlier panels
    for (int s = 0; s < b.g0; s += b.tb)
      apply_block(b, k1 + s, std::min(b.tb, b.g0 - s), b.nl1 + s, 0, rows);
    // the panel itself, one row after the other
    for (int r = 0; r < rows; ++r) {
      const int g = b.g0 + r;
      const int k = k1 + g;
      for (int s = b.g0; s < g; s += b.tb)
        apply_block(b, k1 + s, std::min(b.tb, g - s), b.nl1 + s, r, r + 1);
      const double* x = b.x[r];
      const cplx p(x[2 * (b.nl1 + g)], x[2 * (b.nl1 + g) + 1]);
      if (p.real() == 0.0 && p.imag() == 0.0) {
        flag = 8 * n + k;
        ok = false;
        break;
      }
      if (std::abs(p) <= b.piv_tol * b.rowmax[r] && std::isfinite(b.rowmax[r])) {
        flag = 8 * n + k;
        ok = false;
        break;
      }
      const cplx dk = crecip(p);
      b.dinv[k] = dk;
      b.ywork[k] = cplx(b.y[r][0], b.y[r][1]) * dk;
      b.kern->scale(x + 2 * (b.nl1 + g + 1), dp(b.uval + b.urow[k]), b.urow[k + 1] - b.urow[k],
                    dk.real(), dk.imag());
    }
  }
  for (int q = 0; q < b.nl1; ++q) b.pos[b.lcol[b.lrow[k1] + q]] = -1;
  for (int g = 0; g < g_rows; ++g) b.pos[k1 + g] = -1;
  for (int q = 0; q < nu2; ++q) b.pos[b.ucol[b.urow[k2] + q]] = -1;
  return ok;
}

// The blocked factorization (forward solve included). Returns false, having
// written nothing, when the work space has no room for it.
bool znnf_blocked(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
                  const cplx* avec, const cplx* rhs_m, const i32* lrow, const i32* lcol,
                  cplx* lval, cplx* dinv, const i32* urow, const i32* ucol, cplx* uval,
                  int uval_cap, cplx* xrow, cplx* ywork, const LuKernels& kern, int& flag,
                  double piv_tol) {
  const int nu = urow[n + 1] - 1;
  Blocked b{};
  b.n = n;
  b.row_order = row_order;
  b.col_pos = col_pos;
  b.ia = ia;
  b.ja = ja;
  b.lrow = lrow;
  b.lcol = lcol;
  b.urow = urow;
  b.ucol = ucol;
  b.avec = avec;
  b.rhs_m = rhs_m;
  b.lval = lval;
  b.dinv = dinv;
  b.uval = uval;
  b.ywork = ywork;
  b.piv_tol = piv_tol;
  b.kern = &kern;
  b.tb = std::clamp(g_blocking.sub_block, 1, 64);

  // The accumulator xrow (n complex slots, 16n bytes) holds the integer
  // data: pos, idx and the two link flags, 10n + 6 bytes.
  unsigned char* xb = reinterpret_cast<unsigned char*>(xrow + 1);
  const std::size_t xbytes = static_cast<std::size_t>(n) * sizeof(cplx);
  if (10 * static_cast<std::size_t>(n) + 6 > xbytes) return false;
  b.pos = reuse_as<i32>(xb, 4 * static_cast<std::size_t>(n + 1));
  b.idx = reuse_as<i32>(xb + 4 * static_cast<std::size_t>(n + 1), 4 * static_cast<std::size_t>(n));
  b.ulink = xb + 8 * static_cast<std::size_t>(n) + 4;
  b.glink = b.ulink + n + 1;

  // Links of the source chains and target groups.
  for (int i = 1; i < n; ++i) {
    const int la = urow[i + 1] - urow[i];
    const int lb = urow[i + 2] - urow[i + 1];
    b.ulink[i] = la == lb + 1 && ucol[urow[i]] == i + 1 &&
                 std::equal(ucol + urow[i] + 1, ucol + urow[i + 1], ucol + urow[i + 1]);
  }
  b.ulink[n] = 0;
  int fmax = 0;
  for (int k = 1; k <= n;) {
    int k2 = k;
    for (; k2 < n; ++k2) {
      const int la = lrow[k2 + 1] - lrow[k2];
      const bool link = b.ulink[k2] && lrow[k2 + 2] - lrow[k2 + 1] == la + 1 &&
                        lcol[lrow[k2 + 1] + la] == k2 &&
                        std::equal(lcol + lrow[k2], lcol + lrow[k2 + 1], lcol + lrow[k2 + 1]);
      b.glink[k2] = link;
      if (!link) break;
    }
    b.glink[k2] = 0;
    const int f = (lrow[k + 1] - lrow[k]) + (k2 - k + 1) + (urow[k2 + 1] - urow[k2]);
    fmax = std::max(fmax, f);
    k = k2 + 1;
  }

  // The free part of U's value space holds the pairs and the accumulators.
  unsigned char* free_begin = reinterpret_cast<unsigned char*>(uval + nu + 1);
  unsigned char* free_end = reinterpret_cast<unsigned char*>(uval + uval_cap + 1);
  unsigned char* aligned = free_begin + ((64 - reinterpret_cast<std::uintptr_t>(free_begin) % 64) % 64);
  if (aligned >= free_end) return false;
  const std::size_t room = static_cast<std::size_t>(free_end - aligned);
  const std::size_t per_row = static_cast<std::size_t>(b.tb) * sizeof(LanePair) +
                              static_cast<std::size_t>(fmax + 1) * sizeof(cplx);
  const int fit = static_cast<int>(std::min<std::size_t>(room / per_row, 64));
  b.gp = std::min(std::clamp(g_blocking.panel_rows, 1, 64), fit);
  if (b.gp < 1) return false;
  const std::size_t pair_bytes = static_cast<std::size_t>(b.gp) * b.tb * sizeof(LanePair);
  b.pairs = reuse_as<LanePair>(aligned, pair_bytes);
  b.xbase = reuse_as<double>(aligned + pair_bytes,
                             static_cast<std::size_t>(b.gp) * (fmax + 1) * sizeof(cplx));

  std::fill(b.pos, b.pos + n + 1, -1);
  for (int k = 1; k <= n;) {
    int k2 = k;
    while (k2 < n && b.glink[k2]) ++k2;
    if (!factor_group(b, k, k2, flag)) return true;
    k = k2 + 1;
  }
  flag = 0;
  return true;
}

}  // namespace

int lu_kernel_level() { return g_level < 0 ? widest_level() : g_level; }
int lu_widest_kernel_level() { return widest_level(); }
bool lu_set_kernel_level(int level) {
  if (level < -1 || level > widest_level()) return false;
  g_level = level;
  return true;
}
const char* lu_kernel_name(int level) {
  const LuKernels* k = kernels_of_level(level);
  return k ? k->name : "row by row";
}
double lu_kernel_peak(int level, long passes) {
  const LuKernels* k = kernels_of_level(level);
  return k && level <= widest_level() ? k->peak(passes) : 0.0;
}
LuBlocking lu_blocking() { return g_blocking; }
void lu_set_blocking(const LuBlocking& b) { g_blocking = b; }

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
  const LuKernels* kern = kernels_of_level(lu_kernel_level());
  if (!kern || !znnf_blocked(n, row_order, col_pos, ia, ja, avec, rhs_m, lrow, lcol, lval, dinv,
                             urow, ucol, uval, uval_cap, xrow, ywork, *kern, flag, piv_tol)) {
    znnf_rows(n, row_order, col_pos, ia, ja, avec, rhs_m, lrow, lcol, lval, dinv,
              urow, ucol, uval, xrow, ywork, flag, piv_tol);
  }
  if (flag != 0) return;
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
