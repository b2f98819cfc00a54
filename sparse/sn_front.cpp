// Dense partial LU of one front without pivoting: the pivot columns by
// blocks, each block's tall panel by recursive halving, so that nearly all
// the work is done by the product kernel (dense_kernels.hpp).
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/complex_ops.hpp"
#include "sparse/sn_internal.hpp"

namespace rp {

namespace {

constexpr int kBlock = 96;     // pivot columns per block of the front
constexpr int kPanelBase = 4;  // panel columns factorized one by one
constexpr int kTrsmBase = 16;  // triangle order solved directly

struct Ctx {
  const DenseKernels& k;
  double* apack;
  double* bpack;
  double tol;
};

// x = L^-1 x for the b x w block x, L unit lower (b x b).
void trsm_left_lower(Ctx& c, int b, int w, const cplx* l, std::ptrdiff_t ldl, cplx* x,
                     std::ptrdiff_t ldx) {
  if (b <= 0 || w <= 0) return;
  if (b <= kTrsmBase) {
    for (int col = 0; col < w; ++col) {
      cplx* xc = x + col * ldx;
      for (int i = 0; i + 1 < b; ++i) c.k.axpy(b - i - 1, xc[i], l + (i + 1) + i * ldl, xc + i + 1);
    }
    return;
  }
  const int b1 = b / 2;
  trsm_left_lower(c, b1, w, l, ldl, x, ldx);
  c.k.gemm(b - b1, w, b1, l + b1, ldl, x, ldx, false, x + b1, ldx, c.apack, c.bpack);
  trsm_left_lower(c, b - b1, w, l + b1 + b1 * ldl, ldl, x + b1, ldx);
}

// x = x L^-T for the m x b block x, L unit lower (b x b).
void trsm_right_lower_t(Ctx& c, int m, int b, const cplx* l, std::ptrdiff_t ldl, cplx* x,
                        std::ptrdiff_t ldx) {
  if (b <= 0 || m <= 0) return;
  if (b <= kTrsmBase) {
    for (int j = 1; j < b; ++j)
      for (int i = 0; i < j; ++i) c.k.axpy(m, l[j + i * ldl], x + i * ldx, x + j * ldx);
    return;
  }
  const int b1 = b / 2;
  trsm_right_lower_t(c, m, b1, l, ldl, x, ldx);
  // x2 = x2 - x1 L21^T, L21 = l(b1.., 0..b1)
  c.k.gemm(m, b - b1, b1, x, ldx, l + b1, ldl, true, x + b1 * ldx, ldx, c.apack, c.bpack);
  trsm_right_lower_t(c, m, b - b1, l + b1 + b1 * ldl, ldl, x + b1 * ldx, ldx);
}

// Runs f(w) for w = 0 .. parts-1, on as many threads (w = 0 on the caller's).
template <class F>
void on_parts(int parts, F&& f) {
  sn_on_threads(parts, std::forward<F>(f));
}

bool pivot_fails(cplx p, double rowmax, double tol) {
  if (p.real() == 0.0 && p.imag() == 0.0) return true;
  return std::abs(p) <= tol * rowmax && std::isfinite(rowmax);
}

// LU of the tall m x b panel a (its first b rows the diagonal block): L unit
// lower below the diagonal, U on and above it. Returns -1 or the failing
// pivot.
int panel_lu(Ctx& c, int m, int b, cplx* a, std::ptrdiff_t lda, const double* rowmax) {
  if (b <= kPanelBase) {
    for (int j = 0; j < b; ++j) {
      const cplx p = a[j + j * lda];
      if (pivot_fails(p, rowmax[j], c.tol)) return j;
      cplx* col = a + j * lda;
      c.k.scal(m - j - 1, crecip(p), col + j + 1);
      for (int jj = j + 1; jj < b; ++jj)
        c.k.axpy(m - j - 1, a[j + jj * lda], col + j + 1, a + j + 1 + jj * lda);
    }
    return -1;
  }
  const int b1 = b / 2;
  const int r = panel_lu(c, m, b1, a, lda, rowmax);
  if (r >= 0) return r;
  trsm_left_lower(c, b1, b - b1, a, lda, a + b1 * lda, lda);
  c.k.gemm(m - b1, b - b1, b1, a + b1, lda, a + b1 * lda, lda, false, a + b1 + b1 * lda, lda,
           c.apack, c.bpack);
  const int r2 = panel_lu(c, m - b1, b - b1, a + b1 + b1 * lda, lda, rowmax + b1);
  return r2 >= 0 ? r2 + b1 : -1;
}

// The rows of a tall panel below its diagonal block, as panel_lu leaves
// them, once the block is factorized: x (rows x b, ldx) by the operations
// panel_lu gives those rows (u: the factorized diagonal block, ldu). An
// entry's bits depend on neither the number of rows nor where they begin:
// the rows may be split between threads.
void panel_rows(Ctx& c, int rows, int b, const cplx* u, std::ptrdiff_t ldu, cplx* x,
                std::ptrdiff_t ldx) {
  if (rows <= 0 || b <= 0) return;
  if (b <= kPanelBase) {
    for (int j = 0; j < b; ++j) {
      cplx* col = x + j * ldx;
      c.k.scal(rows, crecip(u[j + j * ldu]), col);
      for (int jj = j + 1; jj < b; ++jj) c.k.axpy(rows, u[j + jj * ldu], col, x + jj * ldx);
    }
    return;
  }
  const int b1 = b / 2;
  panel_rows(c, rows, b1, u, ldu, x, ldx);
  c.k.gemm(rows, b - b1, b1, x, ldx, u + b1 * ldu, ldu, false, x + b1 * ldx, ldx, c.apack, c.bpack);
  panel_rows(c, rows, b - b1, u + b1 + b1 * ldu, ldu, x + b1 * ldx, ldx);
}

// panel_lu of the tall m x b panel a; with several workers on a large
// panel, its diagonal block first, then its rows below split between them
// (the same bits).
int shared_panel_lu(Ctx& c, FrontScratch& scratch, int workers, double shared_entries, int m, int b,
                    cplx* a, std::ptrdiff_t lda, const double* rowmax) {
  const int t = std::max(1, std::min(workers, static_cast<int>(scratch.apack.size())));
  const int below = m - b;
  if (t == 1 || static_cast<double>(below) * b < shared_entries || below < 2 * t)
    return panel_lu(c, m, b, a, lda, rowmax);
  const int r = panel_lu(c, b, b, a, lda, rowmax);
  if (r >= 0) return r;
  on_parts(t, [&](int w) {
    Ctx cw{c.k, scratch.apack[w], scratch.bpack[w], c.tol};
    const int lo = static_cast<int>(static_cast<long>(below) * w / t);
    const int hi = static_cast<int>(static_cast<long>(below) * (w + 1) / t);
    panel_rows(cw, hi - lo, b, a, lda, a + b + lo, lda);
  });
  return -1;
}

// C = C - A op(B), the columns of C split between the workers in multiples
// of the tile's columns when the product is large: every entry gets the same
// operations as in one call.
void par_gemm(Ctx& c, FrontScratch& scratch, int workers, int m, int n, int kk, const cplx* a,
              std::ptrdiff_t lda, const cplx* b, std::ptrdiff_t ldb, bool bt, cplx* cm,
              std::ptrdiff_t ldc) {
  const int t = std::max(1, std::min(workers, static_cast<int>(scratch.apack.size())));
  if (t == 1 || static_cast<double>(m) * n * kk < 4e6 || n < 2 * t * c.k.nr) {
    c.k.gemm(m, n, kk, a, lda, b, ldb, bt, cm, ldc, c.apack, c.bpack);
    return;
  }
  const int tiles = (n + c.k.nr - 1) / c.k.nr;
  auto run = [&](int w, double* ap, double* bp) {
    const int lo = std::min(n, tiles * w / t * c.k.nr);
    const int hi = std::min(n, tiles * (w + 1) / t * c.k.nr);
    const cplx* bw = bt ? b + lo : b + static_cast<std::ptrdiff_t>(lo) * ldb;
    c.k.gemm(m, hi - lo, kk, a, lda, bw, ldb, bt, cm + static_cast<std::ptrdiff_t>(lo) * ldc, ldc,
             ap, bp);
  };
  on_parts(t, [&](int w) {
    run(w, w == 0 ? c.apack : scratch.apack[w], w == 0 ? c.bpack : scratch.bpack[w]);
  });
}

// The lower triangle (row >= column) of C = C - A op(B), C m x n with
// m >= n, by the kernels' lower product; with several workers the columns
// are split so that each part holds about as many entries on and below the
// diagonal. Each entry gets the bits of one product call, whatever the split.
void lower_update(Ctx& c, FrontScratch& scratch, int workers, int m, int n, int kk, const cplx* a,
                  std::ptrdiff_t lda, const cplx* b, std::ptrdiff_t ldb, bool bt, cplx* cm,
                  std::ptrdiff_t ldc) {
  if (m <= 0 || n <= 0 || kk <= 0) return;
  auto part = [&](int lo, int hi, double* ap, double* bp) {
    if (hi <= lo) return;
    const cplx* bw = bt ? b + lo : b + static_cast<std::ptrdiff_t>(lo) * ldb;
    c.k.gemm_lower(m - lo, hi - lo, kk, a + lo, lda, bw, ldb, bt,
                   cm + lo + static_cast<std::ptrdiff_t>(lo) * ldc, ldc, ap, bp);
  };
  const int t = std::max(1, std::min(workers, static_cast<int>(scratch.apack.size())));
  const double area = static_cast<double>(n) * m - 0.5 * static_cast<double>(n) * (n - 1);
  if (t == 1 || area * kk < 4e6 || n < 2 * t * c.k.nr) {
    part(0, n, c.apack, c.bpack);
    return;
  }
  std::vector<int> cut(static_cast<std::size_t>(t) + 1, n);
  cut[0] = 0;
  double acc = 0;
  int col = 0;
  for (int w = 1; w < t; ++w) {
    while (col < n && acc + (m - col) <= area * w / t) acc += m - col++;
    cut[w] = col;
  }
  on_parts(t, [&](int w) {
    part(cut[w], cut[w + 1], w == 0 ? c.apack : scratch.apack[w],
         w == 0 ? c.bpack : scratch.bpack[w]);
  });
}

}  // namespace

int sn_factor_front(int ns, int ms, cplx* p, cplx* q, cplx* cb, const double* rowmax, double tol,
                    const DenseKernels& k, FrontScratch& scratch, int workers, bool symmetric,
                    double shared_entries) {
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(ns) + ms;
  const int nn = ns + ms;
  Ctx c{k, scratch.apack[0], scratch.bpack[0], tol};
  for (int j = 0; j < ns; j += kBlock) {
    const int b = std::min(kBlock, ns - j);
    cplx* pj = p + j + j * ld;
    // symmetric: the block's diagonal block whole, its upper triangle from
    // the lower
    if (symmetric)
      for (int cc = 1; cc < b; ++cc)
        for (int i = 0; i < cc; ++i) pj[i + cc * ld] = pj[cc + i * ld];
    const int r =
        shared_panel_lu(c, scratch, workers, shared_entries, nn - j, b, pj, ld, rowmax + j);
    if (r >= 0) return j + r;
    const int rest = ns - j - b;
    cplx* qj = q + static_cast<std::ptrdiff_t>(j) * ms;
    if (symmetric) {
      // U = D L^T: the block's rows of U right of its diagonal block, in the
      // pivot columns and in the upanel
      // (the columns of the first and the rows of the second split between
      // the workers on a large front)
      const int parts =
          workers > 1 && static_cast<double>(b) * (rest + ms) >= shared_entries ? workers : 1;
      on_parts(parts, [&](int w) {
        const int c0 = static_cast<int>(static_cast<long>(rest) * w / parts);
        const int c1 = static_cast<int>(static_cast<long>(rest) * (w + 1) / parts);
        for (int cc = c0; cc < c1; ++cc) {
          cplx* ucol = pj + (b + cc) * ld;  // column j + b + cc of U from row j
          for (int t = 0; t < b; ++t) ucol[t] = pj[b + cc + t * ld] * pj[t + t * ld];
        }
        const int i0 = static_cast<int>(static_cast<long>(ms) * w / parts);
        const int i1 = static_cast<int>(static_cast<long>(ms) * (w + 1) / parts);
        for (int t = 0; t < b; ++t) {
          const cplx d = pj[t + t * ld];
          const cplx* lcol = pj + t * ld;  // column j + t of L from row j
          cplx* qt = qj + static_cast<std::ptrdiff_t>(t) * ms;
          for (int i = i0; i < i1; ++i) qt[i] = lcol[ns - j + i] * d;
        }
      });
      // the trailing pivot columns, on and below the diagonal
      lower_update(c, scratch, workers, nn - j - b, rest, b, pj + b, ld, pj + b * ld, ld, false,
                   pj + b + b * ld, ld);
      continue;
    }
    // the block's rows of U inside the diagonal block, and in the upanel
    trsm_left_lower(c, b, rest, pj, ld, pj + b * ld, ld);
    trsm_right_lower_t(c, ms, b, pj, ld, qj, ms);
    // the trailing pivot columns: diagonal block and lpanel, then the upanel
    par_gemm(c, scratch, workers, nn - j - b, rest, b, pj + b, ld, pj + b * ld, ld, false,
             pj + b + b * ld, ld);
    par_gemm(c, scratch, workers, ms, rest, b, qj, ms, pj + b, ld, true,
             q + static_cast<std::ptrdiff_t>(j + b) * ms, ms);
  }
  // the update block: cb = cb - L21 U12, U12 = q^T (its lower triangle when
  // symmetric)
  if (ms > 0 && ns > 0) {
    if (symmetric)
      lower_update(c, scratch, workers, ms, ms, ns, p + ns, ld, q, ms, true, cb, ms);
    else
      par_gemm(c, scratch, workers, ms, ms, ns, p + ns, ld, q, ms, true, cb, ms);
  }
  return -1;
}

}  // namespace rp
