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

struct Blocked {
  // problem
  int n;
  const i32 *row_order, *col_pos, *ia, *ja, *lrow, *lcol, *urow, *ucol;
  const cplx* avec;
  const cplx* rhs_m;
  cplx *lval, *dinv, *uval, *ywork;
  double piv_tol;
  const LuKernels* kern;
  LuStats* stats;  // counts, or null
  int tb;  // largest source block
  int gp;  // rows per panel
  // scratch
  i32* pos;              // pos[col]: place of col in F, -1 outside
  i32* idx;              // places of the rectangle's columns
  i32* uni;              // the union of the panel's L columns before kp
  unsigned char* ulink;  // ulink[i]: U row i = {i+1} + U row i+1
  double* xbase;         // gp accumulator rows
  LFactor* pairs;       // gp x tb
  // the current panel
  int kp = 0, rows = 0, nu = 0, fsz = 0, ld = 0;
  double* x[kMaxPanel];
  double y[kMaxPanel][2];
  double rowbound[kMaxPanel];  // a bound on the largest |entry| of the row of A, -1: none
  int cur[kMaxPanel];  // next L position of each row
};

double* dp(cplx* p) { return reinterpret_cast<double*>(p); }

// Slightly above the square root of 2: |z| <= sqrt(2) max(|re z|, |im z|),
// and the margin covers the rounding of the modulus and of this product.
constexpr double kSqrt2Up = 1.4142135623731;

// The negligible-pivot test of the row-by-row loop for the pivot p of row k:
// |p| <= piv_tol * (largest |entry| of its row of A), with that largest
// modulus finite. The largest modulus is needed only when |p| does not
// exceed piv_tol times a bound on it (bound < 0: no bound, an entry is not
// finite); the decision is the same.
bool negligible(const Blocked& b, int k, cplx p, double bound) {
  const double ap = std::abs(p);
  if (bound >= 0.0 && ap > b.piv_tol * bound) return false;
  const int ar = b.row_order[k];
  double rowmax = 0.0;
  for (int j = b.ia[ar]; j < b.ia[ar + 1]; ++j) {
    const double a = std::abs(b.avec[j]);
    if (a > rowmax) rowmax = a;
  }
  return ap <= b.piv_tol * rowmax && std::isfinite(rowmax);
}

// Source rows i .. i+t-1 (a chain, or one row), whose first column has place
// c0 in F, applied to the panel rows ra .. rb-1 that have some of them.
void apply_block(Blocked& b, int i, int t, int c0, int ra, int rb) {
  const double* tri[kMaxBlock];
  for (int p = 0; p < t; ++p) tri[p] = dp(b.uval + b.urow[i + p]);
  double* xs[kMaxPanel];
  const LFactor* ls[kMaxPanel];
  int p0s[kMaxPanel];
  int rows = 0;
  for (int r = ra; r < rb; ++r) {
    const int k = b.kp + r;
    const int j = b.cur[r];
    if (j >= b.lrow[k + 1] || b.lcol[j] >= i + t) continue;  // none of the block
    const int p0 = b.lcol[j] - i;
    b.cur[r] = j + (t - p0);
    TriangleArgs ta;
    ta.x = b.x[r] + 2 * c0;
    ta.p0 = p0;
    ta.t = t;
    ta.tri = tri;
    ta.yw = dp(b.ywork + i);
    ta.y = b.y[r];
    ta.lout = dp(b.lval + j);
    ta.l = b.pairs + r * b.tb;
    b.kern->triangle(ta);
    xs[rows] = b.x[r];
    ls[rows] = ta.l;
    p0s[rows] = p0;
    ++rows;
  }
  const int last = i + t - 1;
  const int cols = b.urow[last + 1] - b.urow[last];
  if (b.stats && rows > 0) {
    ++b.stats->blocks;
    b.stats->block_rows += rows;
    b.stats->block_t += t;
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
  const int first = b.pos[rc[0]];
  bool contiguous = first >= 0;
  for (int q = 0; q < cols; ++q) {
    int at = b.pos[rc[q]];
    if (at < 0) {  // outside the structure: the spare column
      at = b.fsz;
      sunk = true;
    }
    b.idx[q] = at;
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
  ba.idx = contiguous ? nullptr : b.idx;
  ba.first = first;
  ba.increasing = !sunk;
  ba.l = ls;
  b.kern->block(ba);
}

// The panel of rows kp .. kp+rows-1 of one chain. Returns false with flag set
// when a pivot fails.
bool factor_panel(Blocked& b, int kp, int rows, int& flag) {
  const int n = b.n;
  const int ke = kp + rows - 1;
  b.kp = kp;
  b.rows = rows;
  if (b.stats) {
    ++b.stats->panels;
    b.stats->panel_rows += rows;
  }
  // the union of the rows' L columns before kp, sorted
  int nu = 0;
  for (int r = 0; r < rows; ++r) {
    const int k = kp + r;
    for (int j = b.lrow[k]; j < b.lrow[k + 1] && b.lcol[j] < kp; ++j) {
      const int c = b.lcol[j];
      if (b.pos[c] == -1) {
        b.pos[c] = -2;
        b.uni[nu++] = c;
      }
    }
  }
  std::sort(b.uni, b.uni + nu);
  const int nue = b.urow[ke + 1] - b.urow[ke];
  b.nu = nu;
  b.fsz = nu + rows + nue;
  b.ld = b.fsz + 1;
  for (int q = 0; q < nu; ++q) b.pos[b.uni[q]] = q;
  for (int r = 0; r < rows; ++r) b.pos[kp + r] = nu + r;
  for (int q = 0; q < nue; ++q) b.pos[b.ucol[b.urow[ke] + q]] = nu + rows + q;

  // the rows of A, scattered into zeroed accumulators
  for (int r = 0; r < rows; ++r) {
    const int k = kp + r;
    double* x = b.xbase + static_cast<std::size_t>(2) * b.ld * r;
    b.x[r] = x;
    b.cur[r] = b.lrow[k];
    std::fill(x, x + 2 * b.ld, 0.0);
    const int ar = b.row_order[k];
    // the largest part of an entry, for a bound on the largest modulus
    double partmax = 0.0;
    bool finite = true;
    for (int j = b.ia[ar]; j < b.ia[ar + 1]; ++j) {
      int at = b.pos[b.col_pos[b.ja[j]]];
      if (at < 0) at = b.fsz;
      const double re = b.avec[j].real(), im = b.avec[j].imag();
      x[2 * at] = re;
      x[2 * at + 1] = im;
      finite = finite && std::isfinite(re) && std::isfinite(im);
      partmax = std::max(partmax, std::max(std::fabs(re), std::fabs(im)));
    }
    b.rowbound[r] = finite ? partmax * kSqrt2Up : -1.0;
    b.y[r][0] = b.rhs_m[ar].real();
    b.y[r][1] = b.rhs_m[ar].imag();
  }
  // the union, in blocks along chains
  for (int q = 0; q < nu;) {
    const int i = b.uni[q];
    int t = 1;
    while (t < b.tb && q + t < nu && b.uni[q + t] == i + t && b.ulink[i + t - 1]) ++t;
    apply_block(b, i, t, q, 0, rows);
    q += t;
  }
  // the panel's own rows, one after the other
  bool ok = true;
  for (int r = 0; r < rows && ok; ++r) {
    const int k = kp + r;
    for (int s = 0; s < r; s += b.tb) apply_block(b, kp + s, std::min(b.tb, r - s), nu + s, r, r + 1);
    const double* x = b.x[r];
    const cplx p(x[2 * (nu + r)], x[2 * (nu + r) + 1]);
    if (p.real() == 0.0 && p.imag() == 0.0) {
      flag = 8 * n + k;
      ok = false;
    } else if (negligible(b, kp + r, p, b.rowbound[r])) {
      flag = 8 * n + k;
      ok = false;
    } else {
      const cplx dk = crecip(p);
      b.dinv[k] = dk;
      b.ywork[k] = cplx(b.y[r][0], b.y[r][1]) * dk;
      b.kern->scale(x + 2 * (nu + r + 1), dp(b.uval + b.urow[k]), b.urow[k + 1] - b.urow[k],
                    dk.real(), dk.imag());
    }
  }
  for (int q = 0; q < nu; ++q) b.pos[b.uni[q]] = -1;
  for (int r = 0; r < rows; ++r) b.pos[kp + r] = -1;
  for (int q = 0; q < nue; ++q) b.pos[b.ucol[b.urow[ke] + q]] = -1;
  return ok;
}

}  // namespace

bool znnf_blocked(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
                  const cplx* avec, const cplx* rhs_m, const i32* lrow, const i32* lcol,
                  cplx* lval, cplx* dinv, const i32* urow, const i32* ucol, cplx* uval,
                  int uval_cap, cplx* xrow, cplx* ywork, const LuKernels& kern,
                  const LuBlocking& blocking, LuStats* stats, int& flag, double piv_tol) {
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
  b.stats = stats;
  b.tb = std::clamp(blocking.sub_block, 1, kMaxBlock);

  // The accumulator xrow (n complex slots, 16n bytes) holds the integer
  // data: pos, idx, the union and the chain links, 13n + 5 bytes.
  if (n < 2) return false;
  unsigned char* xb = reinterpret_cast<unsigned char*>(xrow + 1);
  const std::size_t nn = static_cast<std::size_t>(n);
  b.pos = reuse_as<i32>(xb, 4 * (nn + 1));
  b.idx = reuse_as<i32>(xb + 4 * (nn + 1), 4 * nn);
  b.uni = reuse_as<i32>(xb + 8 * nn + 4, 4 * nn);
  b.ulink = xb + 12 * nn + 4;

  for (int i = 1; i < n; ++i) {
    const int la = urow[i + 1] - urow[i];
    const int lb = urow[i + 2] - urow[i + 1];
    b.ulink[i] = la == lb + 1 && ucol[urow[i]] == i + 1 &&
                 std::equal(ucol + urow[i] + 1, ucol + urow[i + 1], ucol + urow[i + 1]);
  }
  b.ulink[n] = 0;
  // Every row must meet a chain as a suffix of it (true of any structure the
  // symbolic step makes).
  for (int k = 1; k <= n; ++k) {
    for (int j = lrow[k]; j < lrow[k + 1]; ++j) {
      const int c = lcol[j];
      if (b.ulink[c] && c + 1 < k && (j + 1 == lrow[k + 1] || lcol[j + 1] != c + 1)) return false;
    }
  }
  // The free part of U's value space holds the pairs and the accumulators:
  // panels of panel_rows rows if they fit, else of fewer.
  unsigned char* free_begin = reinterpret_cast<unsigned char*>(uval + nu + 1);
  unsigned char* free_end = reinterpret_cast<unsigned char*>(uval + uval_cap + 1);
  unsigned char* aligned =
      free_begin + ((64 - reinterpret_cast<std::uintptr_t>(free_begin) % 64) % 64);
  if (aligned >= free_end) return false;
  const std::size_t room = static_cast<std::size_t>(free_end - aligned);
  int fmax = 0;
  for (b.gp = std::clamp(blocking.panel_rows, 1, kMaxPanel); b.gp >= 1; b.gp /= 2) {
    // a bound on |F|: the panel's L columns, its rows and U row ke
    fmax = 0;
    for (int k = 1; k <= n;) {
      int ke = k;
      while (ke < n && b.ulink[ke] && ke - k + 1 < b.gp) ++ke;
      const int lsum = lrow[ke + 1] - lrow[k];
      fmax = std::max(fmax, std::min(lsum, k - 1) + (ke - k + 1) + (urow[ke + 1] - urow[ke]));
      k = ke + 1;
    }
    const std::size_t need = static_cast<std::size_t>(b.gp) *
                             (static_cast<std::size_t>(b.tb) * sizeof(LFactor) +
                              static_cast<std::size_t>(fmax + 1) * sizeof(cplx));
    if (need <= room) break;
  }
  if (b.gp < 1) return false;
  const std::size_t pair_bytes = static_cast<std::size_t>(b.gp) * b.tb * sizeof(LFactor);
  b.pairs = reuse_as<LFactor>(aligned, pair_bytes);
  b.xbase = reuse_as<double>(aligned + pair_bytes,
                             static_cast<std::size_t>(b.gp) * (fmax + 1) * sizeof(cplx));

  std::fill(b.pos, b.pos + n + 1, -1);
  for (int k = 1; k <= n;) {
    int ke = k;
    while (ke < n && b.ulink[ke] && ke - k + 1 < b.gp) ++ke;
    if (!factor_panel(b, k, ke - k + 1, flag)) return true;
    k = ke + 1;
  }
  flag = 0;
  return true;
}

}  // namespace rp
