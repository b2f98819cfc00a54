// Body of the dense block kernels for one vector width. Included by
// dense_kernels_sse2.cpp, _avx2.cpp and _avx512.cpp, each compiled for its
// instruction set with multiply-adds fused, with RP_DK_V (complex numbers per
// vector: 1, 2 or 4), RP_DK_MRV (vectors per column of the register tile),
// RP_DK_NR (columns of the tile), RP_DK_LEVEL, RP_DK_NAME and RP_DK_TABLE
// defined. Everything here has internal linkage.
//
// The product: A is packed by micro-panels of mr rows, op(B) by micro-panels
// of nr columns, both with the depth index outermost. For each depth p the
// tile takes mr/V vectors of A and broadcasts the real and the imaginary part
// of each of the nr numbers of B: two accumulators per vector and column,
// re = sum a * br, im = sum a * bi; at the end a * b = re + turn(im) with
// turn(x_r, x_i) = (-x_i, x_r), and C = C - (re + turn(im)).
#include <algorithm>
#include <cstring>

#include "sparse/dense_kernels.hpp"
#include "sparse/turn_pairs.hpp"

#ifndef RP_DK_V
#error "RP_DK_V must be defined"
#endif

namespace rp {
namespace {

constexpr int V = RP_DK_V;
constexpr int W = 2 * V;
constexpr int MRV = RP_DK_MRV;
constexpr int MR = MRV * V;
constexpr int NR = RP_DK_NR;
constexpr int KC = 256;
constexpr int MC = 192;
constexpr int NC = 1020;
static_assert(MC % MR == 0, "MC is a multiple of MR");

typedef double vd __attribute__((vector_size(W * sizeof(double))));
typedef double vd_u __attribute__((vector_size(W * sizeof(double)), aligned(8), may_alias));
typedef long long vi __attribute__((vector_size(W * sizeof(double))));

inline vd load(const double* p) { return *reinterpret_cast<const vd_u*>(p); }
inline void store(double* p, vd v) { *reinterpret_cast<vd_u*>(p) = v; }
inline vd splat(double x) {
  vd v;
  for (int e = 0; e < W; ++e) v[e] = x;
  return v;
}
// x from memory into every lane by a load alone (the compiler would otherwise
// load neighbouring numbers as one vector and spread them by shuffles, which
// compete with the multiply-adds for their port).
inline vd broadcast(const double* p) {
#if RP_DK_V == 1
  return splat(*p);
#else
  vd r;
  __asm__("vbroadcastsd %1, %0" : "=v"(r) : "m"(*p));
  return r;
#endif
}
// (x_r, x_i, ...) -> (-x_i, x_r, ...)
inline vd turn(vd u) { return turn_pairs<V, vd, vi>(u); }

// One tile: C (rows mv <= MR, columns nv <= NR; full when both are whole)
// -= the packed A micro-panel times the packed B micro-panel, depth k.
template <bool Full>
inline void tile(int k, const double* __restrict a, const double* __restrict b, double* c,
                 std::ptrdiff_t ldc, int mv, int nv) {
  vd cr[MRV][NR], ci[MRV][NR];
#pragma GCC unroll 16
  for (int v = 0; v < MRV; ++v)
#pragma GCC unroll 16
    for (int j = 0; j < NR; ++j) {
      cr[v][j] = splat(0.0);
      ci[v][j] = splat(0.0);
    }
  for (int p = 0; p < k; ++p) {
    vd av[MRV];
#pragma GCC unroll 16
    for (int v = 0; v < MRV; ++v) av[v] = load(a + v * W);
    __builtin_prefetch(a + 8 * 2 * MR);
#pragma GCC unroll 16
    for (int j = 0; j < NR; ++j) {
      const vd br = broadcast(b + 2 * j);
      const vd bi = broadcast(b + 2 * j + 1);
#pragma GCC unroll 16
      for (int v = 0; v < MRV; ++v) {
        cr[v][j] += av[v] * br;
        ci[v][j] += av[v] * bi;
      }
    }
    a += 2 * MR;
    b += 2 * NR;
  }
#pragma GCC unroll 16
  for (int j = 0; j < NR; ++j) {
    double* cj = c + 2 * ldc * j;
#pragma GCC unroll 16
    for (int v = 0; v < MRV; ++v) {
      const vd prod = cr[v][j] + turn(ci[v][j]);
      if constexpr (Full) {
        store(cj + v * W, load(cj + v * W) - prod);
      } else {
        if (j >= nv) continue;
        double t[W];
        store(t, prod);
        for (int e = 0; e < W; ++e)
          if (v * V + e / 2 < mv) cj[v * W + e] -= t[e];
      }
    }
  }
}

// A (rows i0.., depth p0.., mc x kc) into micro-panels of MR rows, zeros
// beyond mc.
void pack_a(int mc, int kc, const dcplx* a, std::ptrdiff_t lda, double* out) {
  for (int ir = 0; ir < mc; ir += MR) {
    const int rows = std::min(MR, mc - ir);
    for (int p = 0; p < kc; ++p) {
      const double* src = reinterpret_cast<const double*>(a + ir + p * lda);
      if (rows == MR) {
        std::memcpy(out, src, sizeof(double) * 2 * MR);
      } else {
        std::memcpy(out, src, sizeof(double) * 2 * rows);
        std::memset(out + 2 * rows, 0, sizeof(double) * 2 * (MR - rows));
      }
      out += 2 * MR;
    }
  }
}

// op(B) (depth kc, columns nc) into micro-panels of NR columns, zeros beyond
// nc. b points at op(B)(p0, j0).
void pack_b(int kc, int nc, const dcplx* b, std::ptrdiff_t ldb, bool bt, double* out) {
  for (int jr = 0; jr < nc; jr += NR) {
    const int cols = std::min(NR, nc - jr);
    for (int p = 0; p < kc; ++p) {
      if (bt) {
        const double* src = reinterpret_cast<const double*>(b + jr + p * ldb);
        std::memcpy(out, src, sizeof(double) * 2 * cols);
      } else {
        for (int j = 0; j < cols; ++j) {
          const dcplx x = b[p + (jr + j) * ldb];
          out[2 * j] = x.real();
          out[2 * j + 1] = x.imag();
        }
      }
      for (int j = cols; j < NR; ++j) out[2 * j] = out[2 * j + 1] = 0.0;
      out += 2 * NR;
    }
  }
}

// With Lower, only the tiles that hold an entry on or below the diagonal
// (row >= column) are computed, and the blocks of A above it not packed.
template <bool Lower>
void gemm_t(int m, int n, int k, const dcplx* a, std::ptrdiff_t lda, const dcplx* b,
            std::ptrdiff_t ldb, bool bt, dcplx* c, std::ptrdiff_t ldc, double* apack,
            double* bpack) {
  if (m <= 0 || n <= 0 || k <= 0) return;
  for (int jc = 0; jc < n; jc += NC) {
    const int nc = std::min(NC, n - jc);
    for (int pc = 0; pc < k; pc += KC) {
      const int kc = std::min(KC, k - pc);
      pack_b(kc, nc, bt ? b + jc + pc * ldb : b + pc + jc * ldb, ldb, bt, bpack);
      for (int ic = 0; ic < m; ic += MC) {
        const int mc = std::min(MC, m - ic);
        if (Lower && ic + mc <= jc) continue;
        pack_a(mc, kc, a + ic + pc * lda, lda, apack);
        for (int jr = 0; jr < nc; jr += NR) {
          const int nv = std::min(NR, nc - jr);
          const double* bp = bpack + 2 * static_cast<std::ptrdiff_t>(jr) * kc;
          for (int ir = 0; ir < mc; ir += MR) {
            const int mv = std::min(MR, mc - ir);
            if (Lower && ic + ir + mv <= jc + jr) continue;
            double* cp = reinterpret_cast<double*>(c + (ic + ir) + (jc + jr) * ldc);
            const double* ap = apack + 2 * static_cast<std::ptrdiff_t>(ir) * kc;
            if (mv == MR && nv == NR)
              tile<true>(kc, ap, bp, cp, ldc, mv, nv);
            else
              tile<false>(kc, ap, bp, cp, ldc, mv, nv);
          }
        }
      }
    }
  }
}

void gemm(int m, int n, int k, const dcplx* a, std::ptrdiff_t lda, const dcplx* b,
          std::ptrdiff_t ldb, bool bt, dcplx* c, std::ptrdiff_t ldc, double* apack, double* bpack) {
  gemm_t<false>(m, n, k, a, lda, b, ldb, bt, c, ldc, apack, bpack);
}

void gemm_lower(int m, int n, int k, const dcplx* a, std::ptrdiff_t lda, const dcplx* b,
                std::ptrdiff_t ldb, bool bt, dcplx* c, std::ptrdiff_t ldc, double* apack,
                double* bpack) {
  gemm_t<true>(m, n, k, a, lda, b, ldb, bt, c, ldc, apack, bpack);
}

// axpy and scal give an entry the same bits wherever it stands in a call (the
// threads split their calls by rows): the entries after the last full vector
// go through the same vector operations, on a copy padded to a full vector,
// so that no compiler contracts them otherwise than the full ones.
inline vd axpy_lanes(vd y, vd x, vd ar, vd ai) { return y - (x * ar + turn(x) * ai); }
inline vd scal_lanes(vd x, vd ar, vd ai) { return x * ar + turn(x) * ai; }

void axpy(int m, dcplx alpha, const dcplx* x, dcplx* y) {
  const double* xp = reinterpret_cast<const double*>(x);
  double* yp = reinterpret_cast<double*>(y);
  const vd ar = splat(alpha.real()), ai = splat(alpha.imag());
  int i = 0;
  for (; i + V <= m; i += V)
    store(yp + 2 * i, axpy_lanes(load(yp + 2 * i), load(xp + 2 * i), ar, ai));
  if (i < m) {
    const int d = 2 * (m - i);
    alignas(64) double xt[W] = {}, yt[W] = {};
    std::copy(xp + 2 * i, xp + 2 * i + d, xt);
    std::copy(yp + 2 * i, yp + 2 * i + d, yt);
    store(yt, axpy_lanes(load(yt), load(xt), ar, ai));
    std::copy(yt, yt + d, yp + 2 * i);
  }
}

void scal(int m, dcplx alpha, dcplx* x) {
  double* xp = reinterpret_cast<double*>(x);
  const vd ar = splat(alpha.real()), ai = splat(alpha.imag());
  int i = 0;
  for (; i + V <= m; i += V) store(xp + 2 * i, scal_lanes(load(xp + 2 * i), ar, ai));
  if (i < m) {
    const int d = 2 * (m - i);
    alignas(64) double xt[W] = {};
    std::copy(xp + 2 * i, xp + 2 * i + d, xt);
    store(xt, scal_lanes(load(xt), ar, ai));
    std::copy(xt, xt + d, xp + 2 * i);
  }
}

// The full tile on packed panels that stay in the first-level cache.
volatile double peak_sink;
double peak(long passes) {
  constexpr int kDepth = 128;
  alignas(64) static double a[2 * MR * kDepth], b[2 * NR * kDepth], c[2 * MR * NR];
  for (int e = 0; e < 2 * MR * kDepth; ++e) a[e] = 1e-3 * (e % 7);
  for (int e = 0; e < 2 * NR * kDepth; ++e) b[e] = 1e-3 * (e % 5);
  for (int e = 0; e < 2 * MR * NR; ++e) c[e] = 0.0;
  for (long r = 0; r < passes; ++r) {
    const double* ap = a;
    __asm__ volatile("" : "+r"(ap) : : "memory");
    tile<true>(kDepth, ap, b, c, MR, MR, NR);
  }
  peak_sink = c[0];
  return static_cast<double>(passes) * kDepth * MR * NR;
}

}  // namespace

extern const DenseKernels RP_DK_TABLE;
const DenseKernels RP_DK_TABLE = {RP_DK_NAME, RP_DK_LEVEL, MR,         NR,   MC,   KC,
                                  NC,         gemm,        gemm_lower, axpy, scal, peak};

}  // namespace rp
