// Numeric factorization by panels of rows with identical structure, the
// updates applied by the vector kernels of lu_kernels.hpp.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/complex_ops.hpp"
#include "sparse/lu_numeric.hpp"

namespace rp {

// A chain is a run of rows i, i+1, ..., e of U in which each row is the next
// one plus its first column: U row i = {i+1} + U row i+1. Row i+p of a chain
// holds the columns i+p+1 .. e followed by the columns R of U row e.
//
// Sources. When a row k has L columns in a chain, it has a suffix of it (the
// updates of source row i bring column i+1 into row k), so it meets the chain
// as consecutive L columns i+p0 .. e. Their updates split into a small
// triangle (the columns i+p0+1 .. e, which are L columns of row k and are
// read one after the other) and a rectangle (the columns R): the product of
// the row's l values with a dense block of U.
//
// Targets. The rows are factorized a panel at a time: up to panel_rows
// consecutive rows of one chain, kp .. ke. Their structures share the
// columns kp .. ke and U row ke; their L columns before kp differ a little
// from row to row. The panel keeps a compact accumulator per row over
// F = (the union of its rows' L columns before kp) + {kp .. ke} + U row ke,
// plus one spare column that takes updates outside F (the structure never
// has any). The union's columns are taken in increasing order in blocks
// along chains, every row of the panel at once; a row that lacks the first
// columns of a block has them masked out. Then each row of the panel takes
// the updates of the panel's earlier rows, and is finished.
//
// Each entry receives exactly the updates of the row-by-row loop, in the same
// order (increasing source column), each l is read after all updates of
// lower columns, a masked update leaves the entry's bits as they are, and the
// kernels repeat the arithmetic of the row-by-row loop, so the factors, the
// pivots, y and z are the same bits.

namespace {

constexpr int kMaxPanel = 64;
constexpr int kMaxBlock = 64;

// The state of the blocked factorization: the problem, scratch arrays in the
// work space, and the panel being factorized.
struct BlockedLu {
  // the problem
  int n;
  const i32 *row_order, *col_pos, *ia, *ja, *lrow, *lcol, *urow, *ucol;
  const cplx* avec;
  const cplx* rhs_m;
  cplx *lval, *dinv, *uval, *ywork;
  double pivot_tol;
  const LuKernels* kernels;
  LuStats* stats;  // counts, or null
  int block_max;   // most source rows in a block
  int panel_max;   // most rows in a panel
  // scratch
  i32* place;              // place[col]: place of col in the panel's columns F, -1 outside
  i32* rect_place;         // places in F of the columns of a block's rectangle
  i32* lunion;             // the union of the panel's L columns before its first row
  unsigned char* chained;  // chained[i]: U row i = {i+1} + U row i+1
  double* acc_rows;        // storage of panel_max accumulator rows
  LFactor* lfactors;       // panel_max x block_max factors l with their masks
  // the current panel: rows first_row .. first_row+row_count-1
  int first_row = 0, row_count = 0;
  int union_size = 0;           // columns of lunion, the first ones of F
  int panel_cols = 0;           // |F|; place panel_cols is the spare column
  int acc_len = 0;              // complex numbers per accumulator row: panel_cols + 1
  double* acc[kMaxPanel];       // accumulator of each row, over F and the spare column
  double y[kMaxPanel][2];       // forward-solve value of each row
  double row_bound[kMaxPanel];  // a bound on the largest |entry| of the row of A, -1: none
  int next_l[kMaxPanel];        // next L position of each row
};

double* dp(cplx* p) { return reinterpret_cast<double*>(p); }

// Slightly above the square root of 2: |z| <= sqrt(2) max(|re z|, |im z|),
// and the margin covers the rounding of the modulus and of this product.
constexpr double kSqrt2Up = 1.4142135623731;

// The negligible-pivot test of the row-by-row loop for the pivot p of row k:
// |p| <= pivot_tol * (largest |entry| of its row of A), with that largest
// modulus finite. The largest modulus is needed only when |p| does not
// exceed pivot_tol times a bound on it (bound < 0: no bound, an entry is not
// finite); the decision is the same.
bool negligible(const BlockedLu& b, int k, cplx p, double bound) {
  const double ap = std::abs(p);
  if (bound >= 0.0 && ap > b.pivot_tol * bound) return false;
  const int ar = b.row_order[k];
  double rowmax = 0.0;
  for (int j = b.ia[ar]; j < b.ia[ar + 1]; ++j) {
    const double a = std::abs(b.avec[j]);
    if (a > rowmax) rowmax = a;
  }
  return ap <= b.pivot_tol * rowmax && std::isfinite(rowmax);
}

// Source rows i .. i+t-1 (a chain, or one row), whose first column has place
// c0 in F, applied to the panel rows ra .. rb-1 that have some of them.
void apply_block(BlockedLu& b, int i, int t, int c0, int ra, int rb) {
  const double* tri[kMaxBlock];
  for (int p = 0; p < t; ++p) tri[p] = dp(b.uval + b.urow[i + p]);
  double* xs[kMaxPanel];
  const LFactor* ls[kMaxPanel];
  int p0s[kMaxPanel];
  int rows = 0;
  for (int r = ra; r < rb; ++r) {
    const int k = b.first_row + r;
    const int j = b.next_l[r];
    if (j >= b.lrow[k + 1] || b.lcol[j] >= i + t) continue;  // none of the block
    const int p0 = b.lcol[j] - i;
    b.next_l[r] = j + (t - p0);
    TriangleArgs ta;
    ta.x = b.acc[r] + 2 * c0;
    ta.p0 = p0;
    ta.t = t;
    ta.tri = tri;
    ta.yw = dp(b.ywork + i);
    ta.y = b.y[r];
    ta.lout = dp(b.lval + j);
    ta.l = b.lfactors + r * b.block_max;
    b.kernels->triangle(ta);
    xs[rows] = b.acc[r];
    ls[rows] = ta.l;
    p0s[rows] = p0;
    ++rows;
  }
  const int last = i + t - 1;
  const int cols = b.urow[last + 1] - b.urow[last];
  if (b.stats && rows > 0) {
    ++b.stats->blocks;
    b.stats->block_rows += rows;
    b.stats->block_sources += t;
    b.stats->block_cols += cols;
    b.stats->u_bytes += static_cast<double>(t) * cols * sizeof(cplx);
    for (int r = 0; r < rows; ++r) {
      const double m = t - p0s[r];
      b.stats->rect_madds += m * cols;
      b.stats->tri_madds += m * (m - 1) / 2;
    }
  }
  if (rows == 0 || cols == 0) return;
  const double* u[kMaxBlock];
  for (int p = 0; p < t; ++p) u[p] = dp(b.uval + b.urow[i + p] + (t - 1 - p));
  const i32* rc = b.ucol + b.urow[last];
  bool sunk = false;
  const int first = b.place[rc[0]];
  bool contiguous = first >= 0;
  for (int q = 0; q < cols; ++q) {
    int at = b.place[rc[q]];
    if (at < 0) {  // outside the structure: the spare column
      at = b.panel_cols;
      sunk = true;
    }
    b.rect_place[q] = at;
    contiguous = contiguous && at == first + q;
  }
  if (b.stats && !contiguous) ++b.stats->gathered;
  BlockArgs ba;
  ba.rows = rows;
  ba.x = xs;
  ba.p0 = p0s;
  ba.t = t;
  ba.u = u;
  ba.cols = cols;
  ba.idx = contiguous ? nullptr : b.rect_place;
  ba.first = first;
  ba.increasing = !sunk;
  ba.l = ls;
  b.kernels->block(ba);
}

// The panel of rows kp .. kp+rows-1 of one chain. Returns false with flag set
// when a pivot fails.
bool factor_panel(BlockedLu& b, int kp, int rows, int& flag) {
  const int n = b.n;
  const int ke = kp + rows - 1;
  b.first_row = kp;
  b.row_count = rows;
  if (b.stats) {
    ++b.stats->panels;
    b.stats->panel_rows += rows;
  }
  // the union of the rows' L columns before kp, sorted
  int union_size = 0;
  for (int r = 0; r < rows; ++r) {
    const int k = kp + r;
    for (int j = b.lrow[k]; j < b.lrow[k + 1] && b.lcol[j] < kp; ++j) {
      const int c = b.lcol[j];
      if (b.place[c] == -1) {
        b.place[c] = -2;
        b.lunion[union_size++] = c;
      }
    }
  }
  std::sort(b.lunion, b.lunion + union_size);
  const int tail_cols = b.urow[ke + 1] - b.urow[ke];
  b.union_size = union_size;
  b.panel_cols = union_size + rows + tail_cols;
  b.acc_len = b.panel_cols + 1;
  for (int q = 0; q < union_size; ++q) b.place[b.lunion[q]] = q;
  for (int r = 0; r < rows; ++r) b.place[kp + r] = union_size + r;
  for (int q = 0; q < tail_cols; ++q) b.place[b.ucol[b.urow[ke] + q]] = union_size + rows + q;

  // the rows of A, scattered into zeroed accumulators
  for (int r = 0; r < rows; ++r) {
    const int k = kp + r;
    double* x = b.acc_rows + static_cast<std::size_t>(2) * b.acc_len * r;
    b.acc[r] = x;
    b.next_l[r] = b.lrow[k];
    std::fill(x, x + 2 * b.acc_len, 0.0);
    const int ar = b.row_order[k];
    // the largest part of an entry, for a bound on the largest modulus
    double partmax = 0.0;
    bool finite = true;
    for (int j = b.ia[ar]; j < b.ia[ar + 1]; ++j) {
      int at = b.place[b.col_pos[b.ja[j]]];
      if (at < 0) at = b.panel_cols;
      const double re = b.avec[j].real(), im = b.avec[j].imag();
      x[2 * at] = re;
      x[2 * at + 1] = im;
      finite = finite && std::isfinite(re) && std::isfinite(im);
      partmax = std::max(partmax, std::max(std::fabs(re), std::fabs(im)));
    }
    b.row_bound[r] = finite ? partmax * kSqrt2Up : -1.0;
    b.y[r][0] = b.rhs_m[ar].real();
    b.y[r][1] = b.rhs_m[ar].imag();
  }
  // the union, in blocks along chains
  for (int q = 0; q < union_size;) {
    const int i = b.lunion[q];
    int t = 1;
    while (t < b.block_max && q + t < union_size && b.lunion[q + t] == i + t &&
           b.chained[i + t - 1])
      ++t;
    apply_block(b, i, t, q, 0, rows);
    q += t;
  }
  // the panel's own rows, one after the other
  bool ok = true;
  for (int r = 0; r < rows && ok; ++r) {
    const int k = kp + r;
    for (int s = 0; s < r; s += b.block_max)
      apply_block(b, kp + s, std::min(b.block_max, r - s), union_size + s, r, r + 1);
    const double* x = b.acc[r];
    const cplx p(x[2 * (union_size + r)], x[2 * (union_size + r) + 1]);
    if (p.real() == 0.0 && p.imag() == 0.0) {
      flag = 8 * n + k;
      ok = false;
    } else if (negligible(b, kp + r, p, b.row_bound[r])) {
      flag = 8 * n + k;
      ok = false;
    } else {
      const cplx dk = crecip(p);
      b.dinv[k] = dk;
      b.ywork[k] = cplx(b.y[r][0], b.y[r][1]) * dk;
      b.kernels->scale(x + 2 * (union_size + r + 1), dp(b.uval + b.urow[k]),
                       b.urow[k + 1] - b.urow[k], dk.real(), dk.imag());
    }
  }
  for (int q = 0; q < union_size; ++q) b.place[b.lunion[q]] = -1;
  for (int r = 0; r < rows; ++r) b.place[kp + r] = -1;
  for (int q = 0; q < tail_cols; ++q) b.place[b.ucol[b.urow[ke] + q]] = -1;
  return ok;
}

}  // namespace

bool znnf_blocked(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
                  const cplx* avec, const cplx* rhs_m, const i32* lrow, const i32* lcol, cplx* lval,
                  cplx* dinv, const i32* urow, const i32* ucol, cplx* uval, int uval_cap,
                  cplx* xrow, cplx* ywork, const LuKernels& kernels, const LuBlocking& blocking,
                  LuStats* stats, int& flag, double pivot_tol) {
  const int nu = urow[n + 1] - 1;
  BlockedLu b{};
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
  b.pivot_tol = pivot_tol;
  b.kernels = &kernels;
  b.stats = stats;
  b.block_max = std::clamp(blocking.block_sources, 1, kMaxBlock);

  // The accumulator xrow (n complex slots, 16n bytes) holds the integer
  // data: place, rect_place, lunion and chained, 13n + 5 bytes.
  if (n < 2) return false;
  unsigned char* xb = reinterpret_cast<unsigned char*>(xrow + 1);
  const std::size_t nn = static_cast<std::size_t>(n);
  b.place = reuse_as<i32>(xb, 4 * (nn + 1));
  b.rect_place = reuse_as<i32>(xb + 4 * (nn + 1), 4 * nn);
  b.lunion = reuse_as<i32>(xb + 8 * nn + 4, 4 * nn);
  b.chained = xb + 12 * nn + 4;

  for (int i = 1; i < n; ++i) {
    const int la = urow[i + 1] - urow[i];
    const int lb = urow[i + 2] - urow[i + 1];
    b.chained[i] = la == lb + 1 && ucol[urow[i]] == i + 1 &&
                   std::equal(ucol + urow[i] + 1, ucol + urow[i + 1], ucol + urow[i + 1]);
  }
  b.chained[n] = 0;
  // Every row must meet a chain as a suffix of it (true of any structure the
  // symbolic step makes).
  for (int k = 1; k <= n; ++k) {
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) {
      const int c = lcol[j];
      if (b.chained[c] && c + 1 < k && (j + 1 == lrow[k + 1] || lcol[j + 1] != c + 1)) return false;
    }
  }
  // The free part of U's value space holds the l factors and the accumulators:
  // panels of blocking.panel_rows rows if they fit, else of fewer.
  unsigned char* free_begin = reinterpret_cast<unsigned char*>(uval + nu + 1);
  unsigned char* free_end = reinterpret_cast<unsigned char*>(uval + uval_cap + 1);
  unsigned char* aligned =
      free_begin + ((64 - reinterpret_cast<std::uintptr_t>(free_begin) % 64) % 64);
  if (aligned >= free_end) return false;
  const std::size_t room = static_cast<std::size_t>(free_end - aligned);
  int cols_max = 0;
  for (b.panel_max = std::clamp(blocking.panel_rows, 1, kMaxPanel); b.panel_max >= 1;
       b.panel_max /= 2) {
    // a bound on |F|: the panel's L columns, its rows and U row ke
    cols_max = 0;
    for (int k = 1; k <= n;) {
      int ke = k;
      while (ke < n && b.chained[ke] && ke - k + 1 < b.panel_max) ++ke;
      const int lsum = lrow[ke + 1] - lrow[k];
      cols_max =
          std::max(cols_max, std::min(lsum, k - 1) + (ke - k + 1) + (urow[ke + 1] - urow[ke]));
      k = ke + 1;
    }
    const std::size_t need = static_cast<std::size_t>(b.panel_max) *
                             (static_cast<std::size_t>(b.block_max) * sizeof(LFactor) +
                              static_cast<std::size_t>(cols_max + 1) * sizeof(cplx));
    if (need <= room) break;
  }
  if (b.panel_max < 1) return false;
  const std::size_t lfactor_bytes =
      static_cast<std::size_t>(b.panel_max) * b.block_max * sizeof(LFactor);
  b.lfactors = reuse_as<LFactor>(aligned, lfactor_bytes);
  b.acc_rows = reuse_as<double>(aligned + lfactor_bytes, static_cast<std::size_t>(b.panel_max) *
                                                             (cols_max + 1) * sizeof(cplx));

  std::fill(b.place, b.place + n + 1, -1);
  for (int k = 1; k <= n;) {
    int ke = k;
    while (ke < n && b.chained[ke] && ke - k + 1 < b.panel_max) ++ke;
    if (!factor_panel(b, k, ke - k + 1, flag)) return true;
    k = ke + 1;
  }
  flag = 0;
  return true;
}

}  // namespace rp
