// Body of the numeric-factorization kernels for one vector width. Included by
// lu_kernels_sse2.cpp, lu_kernels_avx2.cpp and lu_kernels_avx512.cpp, each
// compiled for its instruction set, with RP_LU_V (complex numbers per vector:
// 1, 2 or 4), RP_LU_LEVEL, RP_LU_NAME and RP_LU_TABLE (the table's name)
// defined.
//
// Everything here has internal linkage and uses no library templates, so no
// code compiled for a wide instruction set can be shared with, or called by,
// the generic parts of the program.
//
// The product l*u of complex numbers, for V of them at once: with u held as
// (ur, ui, ...) and s = (-ui, ur, ...) (parts swapped, the new real part
// negated, which is exact), l*u = lr*u + li*s, that is
//   real parts      lr*ur + li*(-ui)  =  lr*ur - li*ui   bit for bit,
//   imaginary parts lr*ui + li*ur,
// each product and sum rounded on its own; then x - l*u. lr and li are
// broadcast from memory, and s is made once per vector of u for all rows.
#include "sparse/lu_kernels.hpp"
#include "sparse/turn_pairs.hpp"

#ifndef RP_LU_V
#error "RP_LU_V must be defined"
#endif
#include <immintrin.h>

namespace rp {
namespace {

constexpr int V = RP_LU_V;  // complex numbers per vector
constexpr int W = 2 * V;    // doubles per vector
// Vectors of columns per tile: with 32 vector registers (AVX-512) two, with
// 16 one, so that the accumulators stay in registers.
constexpr int CT = V == 4 ? 2 : 1;
// How far ahead the rows of U are fetched, in complex numbers.
constexpr int kAhead = 32;

typedef double vd __attribute__((vector_size(W * sizeof(double))));
typedef double vd_u __attribute__((vector_size(W * sizeof(double)), aligned(8), may_alias));
typedef long long vi __attribute__((vector_size(W * sizeof(double))));
typedef double v2 __attribute__((vector_size(2 * sizeof(double))));
typedef double v2_u __attribute__((vector_size(2 * sizeof(double)), aligned(8), may_alias));
typedef long long v2i __attribute__((vector_size(2 * sizeof(double))));

inline vd load(const double* p) { return *reinterpret_cast<const vd_u*>(p); }
inline void store(double* p, vd v) { *reinterpret_cast<vd_u*>(p) = v; }
inline v2 load2(const double* p) { return *reinterpret_cast<const v2_u*>(p); }
inline void store2(double* p, v2 v) { *reinterpret_cast<v2_u*>(p) = v; }

// x in every lane.
inline vd splat(double x) {
#if RP_LU_V == 1
  return (vd)_mm_set1_pd(x);
#elif RP_LU_V == 2
  return (vd)_mm256_set1_pd(x);
#else
  return (vd)_mm512_set1_pd(x);
#endif
}
inline vi splat_mask(std::uint64_t m) {
#if RP_LU_V == 1
  return (vi)_mm_set1_epi64x(static_cast<long long>(m));
#elif RP_LU_V == 2
  return (vi)_mm256_set1_epi64x(static_cast<long long>(m));
#else
  return (vi)_mm512_set1_epi64(static_cast<long long>(m));
#endif
}

// (ur, ui, ...) -> (-ui, ur, ...).
inline vd turn(vd u) { return turn_pairs<RP_LU_V, vd, vi>(u); }
inline v2 turn2(v2 u) {
  const v2 s = __builtin_shufflevector(u, u, 1, 0);
  const v2i sign = {static_cast<long long>(1ULL << 63), 0};
  return (v2)((v2i)s ^ sign);
}

// x - l*u, and the same with the product cleared by a mask of zeros (a row
// that lacks the source row): x - (+0) is x, bit for bit.
inline vd madd(vd x, vd lr, vd li, vd u, vd s) { return x - (lr * u + li * s); }
inline vd madd_masked(vd x, vd lr, vd li, vi m, vd u, vd s) {
  return x - (vd)((vi)(lr * u + li * s) & m);
}
inline v2 madd2(v2 x, v2 lr, v2 li, v2 u, v2 s) { return x - (lr * u + li * s); }
inline v2 madd2_masked(v2 x, v2 lr, v2 li, v2i m, v2 u, v2 s) {
  return x - (v2)((v2i)(lr * u + li * s) & m);
}

// V complex numbers from the places idx[0 .. V-1] of x, and back. With
// increasing places, consecutive ones are one vector access.
inline vd gather(const double* x, const int* idx, bool increasing) {
#if RP_LU_V == 1
  (void)increasing;
  return load2(x + 2 * idx[0]);
#else
  if (increasing && idx[V - 1] - idx[0] == V - 1) return load(x + 2 * idx[0]);
#if RP_LU_V == 2
  return __builtin_shufflevector(load2(x + 2 * idx[0]), load2(x + 2 * idx[1]), 0, 1, 2, 3);
#else
  typedef double v4 __attribute__((vector_size(4 * sizeof(double))));
  const v4 lo = __builtin_shufflevector(load2(x + 2 * idx[0]), load2(x + 2 * idx[1]), 0, 1, 2, 3);
  const v4 hi = __builtin_shufflevector(load2(x + 2 * idx[2]), load2(x + 2 * idx[3]), 0, 1, 2, 3);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
#endif
}
inline void scatter(double* x, const int* idx, bool increasing, vd v) {
#if RP_LU_V == 1
  (void)increasing;
  store2(x + 2 * idx[0], v);
#else
  if (increasing && idx[V - 1] - idx[0] == V - 1) {
    store(x + 2 * idx[0], v);
    return;
  }
  store2(x + 2 * idx[0], __builtin_shufflevector(v, v, 0, 1));
  store2(x + 2 * idx[1], __builtin_shufflevector(v, v, 2, 3));
#if RP_LU_V == 4
  store2(x + 2 * idx[2], __builtin_shufflevector(v, v, 4, 5));
  store2(x + 2 * idx[3], __builtin_shufflevector(v, v, 6, 7));
#endif
#endif
}

// RT rows by NC vectors of columns starting at column c. Source rows before
// the last p0 of the rows go through the mask.
template <int RT, int NC>
inline void tile(const BlockArgs& a, int r0, int c) {
  double* x[RT];
  const LFactor* lp[RT];
  int pmin = a.t, pmax = 0;
  for (int r = 0; r < RT; ++r) {
    x[r] = a.x[r0 + r];
    lp[r] = a.l[r0 + r];
    const int p0 = a.p0[r0 + r];
    pmin = p0 < pmin ? p0 : pmin;
    pmax = p0 > pmax ? p0 : pmax;
  }
  vd acc[RT][NC];
  if (a.idx) {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < NC; ++v) acc[r][v] = gather(x[r], a.idx + c + v * V, a.increasing);
  } else {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < NC; ++v) acc[r][v] = load(x[r] + 2 * (a.first + c + v * V));
  }
  for (int p = pmin; p < pmax; ++p) {
    const double* up = a.u[p] + 2 * c;
    vd u[NC], s[NC];
    for (int v = 0; v < NC; ++v) {
      u[v] = load(up + v * W);
      s[v] = turn(u[v]);
    }
    for (int r = 0; r < RT; ++r) {
      const LFactor& l = lp[r][p];
      const vd lr = splat(l.re), li = splat(l.im);
      const vi m = splat_mask(l.mask);
      for (int v = 0; v < NC; ++v) acc[r][v] = madd_masked(acc[r][v], lr, li, m, u[v], s[v]);
    }
  }
  for (int p = pmax; p < a.t; ++p) {
    const double* up = a.u[p] + 2 * c;
    __builtin_prefetch(up + 2 * kAhead);
    __builtin_prefetch(up + 2 * kAhead + 8);
    vd u[NC], s[NC];
    for (int v = 0; v < NC; ++v) {
      u[v] = load(up + v * W);
      s[v] = turn(u[v]);
    }
    for (int r = 0; r < RT; ++r) {
      const LFactor& l = lp[r][p];
      const vd lr = splat(l.re), li = splat(l.im);
      for (int v = 0; v < NC; ++v) acc[r][v] = madd(acc[r][v], lr, li, u[v], s[v]);
    }
  }
  if (a.idx) {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < NC; ++v) scatter(x[r], a.idx + c + v * V, a.increasing, acc[r][v]);
  } else {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < NC; ++v) store(x[r] + 2 * (a.first + c + v * V), acc[r][v]);
  }
}

// RT rows, one column c (the columns left over by the vectors).
template <int RT>
inline void tile1(const BlockArgs& a, int r0, int c) {
  double* x[RT];
  const LFactor* lp[RT];
  v2 acc[RT];
  int pmin = a.t, pmax = 0;
  for (int r = 0; r < RT; ++r) {
    x[r] = a.x[r0 + r] + 2 * (a.idx ? a.idx[c] : a.first + c);
    lp[r] = a.l[r0 + r];
    acc[r] = load2(x[r]);
    const int p0 = a.p0[r0 + r];
    pmin = p0 < pmin ? p0 : pmin;
    pmax = p0 > pmax ? p0 : pmax;
  }
  for (int p = pmin; p < a.t; ++p) {
    const v2 u = load2(a.u[p] + 2 * c);
    const v2 s = turn2(u);
    for (int r = 0; r < RT; ++r) {
      const LFactor& l = lp[r][p];
      const v2 lr = {l.re, l.re}, li = {l.im, l.im};
      if (p < pmax) {
        const v2i m = {static_cast<long long>(l.mask), static_cast<long long>(l.mask)};
        acc[r] = madd2_masked(acc[r], lr, li, m, u, s);
      } else {
        acc[r] = madd2(acc[r], lr, li, u, s);
      }
    }
  }
  for (int r = 0; r < RT; ++r) store2(x[r], acc[r]);
}

// All rows at columns c .. c+NC*V-1 (NC vectors; NC = 0: one column), four
// rows at a time: the block of U at these columns is read from memory once
// and used by every row.
template <int R, int NC>
inline void rows_tile(const BlockArgs& a, int r, int c) {
  if constexpr (NC == 0)
    tile1<R>(a, r, c);
  else
    tile<R, NC>(a, r, c);
}

template <int NC>
inline void column_chunk(const BlockArgs& a, int c) {
  int r = 0;
  for (; r + 4 <= a.rows; r += 4) rows_tile<4, NC>(a, r, c);
  switch (a.rows - r) {
    case 3: rows_tile<3, NC>(a, r, c); break;
    case 2: rows_tile<2, NC>(a, r, c); break;
    case 1: rows_tile<1, NC>(a, r, c); break;
    default: break;
  }
}

void block(const BlockArgs& a) {
  int c = 0;
  for (; c + CT * V <= a.cols; c += CT * V) column_chunk<CT>(a, c);
  if (CT > 1) {
    for (; c + V <= a.cols; c += V) column_chunk<1>(a, c);
  }
  if (V > 1) {
    for (; c < a.cols; ++c) column_chunk<0>(a, c);
  }
}

void triangle(const TriangleArgs& a) {
  double* x = a.x;
  double yr = a.y[0], yi = a.y[1];
  for (int p = 0; p < a.p0; ++p) a.l[p].mask = 0;
  for (int p = a.p0; p < a.t; ++p) {
    const double lr = x[2 * p], li = x[2 * p + 1];
    a.lout[2 * (p - a.p0)] = lr;
    a.lout[2 * (p - a.p0) + 1] = li;
    LFactor& f = a.l[p];
    f.re = lr;
    f.im = li;
    f.mask = ~std::uint64_t{0};
    const double wr = a.yw[2 * p], wi = a.yw[2 * p + 1];
    yr = yr - (lr * wr - li * wi);
    yi = yi - (lr * wi + li * wr);
    // u[2(q-p-1)] is the entry of column q. The vectors of x lie at fixed
    // places (multiples of V), so that each one is read back exactly as it
    // was stored one step before; the columns before and after them one at
    // a time.
    const double* u = a.tri[p] - 2 * (p + 1);
    auto one = [&](int q) {
      const double ur = u[2 * q], ui = u[2 * q + 1];
      x[2 * q] = x[2 * q] - (lr * ur - li * ui);
      x[2 * q + 1] = x[2 * q + 1] - (lr * ui + li * ur);
    };
    int q = p + 1;
    if (V > 1) {
      const int head = (q + V - 1) / V * V < a.t ? (q + V - 1) / V * V : a.t;
      for (; q < head; ++q) one(q);
      const vd lrv = splat(lr), liv = splat(li);
      for (; q + V <= a.t; q += V) {
        const vd uv = load(u + 2 * q);
        store(x + 2 * q, madd(load(x + 2 * q), lrv, liv, uv, turn(uv)));
      }
    }
    for (; q < a.t; ++q) one(q);
  }
  a.y[0] = yr;
  a.y[1] = yi;
}

// out = x * d: dr*x + di*turn(x), real parts dr*xr + di*(-xi), which is
// xr*dr - xi*di bit for bit, imaginary parts dr*xi + di*xr.
void scale(const double* x, double* out, int len, double dr, double di) {
  const vd vr = splat(dr), vi_ = splat(di);
  int q = 0;
  for (; q + V <= len; q += V) {
    const vd v = load(x + 2 * q);
    store(out + 2 * q, vr * v + vi_ * turn(v));
  }
  for (; q < len; ++q) {
    const double xr = x[2 * q], xi = x[2 * q + 1];
    out[2 * q] = xr * dr - xi * di;
    out[2 * q + 1] = xr * di + xi * dr;
  }
}

// The multiply-add of tile() on operands held in registers, four vectors of
// accumulators. u comes through a pointer the compiler cannot see through,
// and an empty asm statement makes l unknown in every pass, so nothing can
// be hoisted or folded. Returns the number of multiply-adds.
volatile double peak_sink;
double peak(long passes) {
  alignas(64) double init[4 * W];
  for (int e = 0; e < 4 * W; ++e) init[e] = 1e-9 * (e % 7);
  const double* src = init;
  __asm__ volatile("" : "+r"(src) : : "memory");
  const vd u0 = load(src), u1 = load(src + W), u2 = load(src + 2 * W), u3 = load(src + 3 * W);
  const vd s0 = turn(u0), s1 = turn(u1), s2 = turn(u2), s3 = turn(u3);
  vd a0 = u0 + 1.0, a1 = u1 + 1.0, a2 = u2 + 1.0, a3 = u3 + 1.0;
  vd lr = splat(0.5), li = splat(0.25);
  for (long k = 0; k < passes; ++k) {
    __asm__ volatile("" : "+v"(lr), "+v"(li));
    a0 = madd(a0, lr, li, u0, s0);
    a1 = madd(a1, lr, li, u1, s1);
    a2 = madd(a2, lr, li, u2, s2);
    a3 = madd(a3, lr, li, u3, s3);
  }
  const vd sum = (a0 + a1) + (a2 + a3);
  double s = 0;
  for (int e = 0; e < W; ++e) s += sum[e];
  peak_sink = s;
  return static_cast<double>(passes) * 4 * V;
}

}  // namespace

extern const LuKernels RP_LU_TABLE;
const LuKernels RP_LU_TABLE = {RP_LU_NAME, RP_LU_LEVEL, block, triangle, scale, peak};

}  // namespace rp
