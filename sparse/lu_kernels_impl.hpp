// Body of the numeric-factorization kernels for one vector width. Included by
// lu_kernels_sse2.cpp, lu_kernels_avx2.cpp and lu_kernels_avx512.cpp, each
// compiled for its instruction set, with RP_LU_V (complex numbers per vector:
// 1, 2 or 4), RP_LU_TABLE (the table's name) and RP_LU_LEVEL defined.
//
// Everything here has internal linkage and uses no library templates, so no
// code compiled for a wide instruction set can be shared with, or called by,
// the generic parts of the program.
#include "sparse/lu_kernels.hpp"

#ifndef RP_LU_V
#error "RP_LU_V must be defined"
#endif

namespace rp {
namespace {

constexpr int V = RP_LU_V;  // complex numbers per vector
constexpr int W = 2 * V;    // doubles per vector

typedef double vd __attribute__((vector_size(W * sizeof(double))));
typedef double vd_u __attribute__((vector_size(W * sizeof(double)), aligned(8), may_alias));
typedef double v2 __attribute__((vector_size(2 * sizeof(double))));
typedef double v2_u __attribute__((vector_size(2 * sizeof(double)), aligned(8), may_alias));

inline vd load(const double* p) { return *reinterpret_cast<const vd_u*>(p); }
inline void store(double* p, vd v) { *reinterpret_cast<vd_u*>(p) = v; }
inline v2 load2(const double* p) { return *reinterpret_cast<const v2_u*>(p); }
inline void store2(double* p, v2 v) { *reinterpret_cast<v2_u*>(p) = v; }

// (a, b, c, d, ...) -> (b, a, d, c, ...): the parts of each complex swapped.
inline vd swap_parts(vd a) {
#if RP_LU_V == 1
  return __builtin_shufflevector(a, a, 1, 0);
#elif RP_LU_V == 2
  return __builtin_shufflevector(a, a, 1, 0, 3, 2);
#else
  return __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6);
#endif
}

// V complex numbers from the places idx[0 .. V-1] of x, and back.
inline vd gather(const double* x, const int* idx) {
#if RP_LU_V == 1
  return load2(x + 2 * idx[0]);
#elif RP_LU_V == 2
  return __builtin_shufflevector(load2(x + 2 * idx[0]), load2(x + 2 * idx[1]), 0, 1, 2, 3);
#else
  typedef double v4 __attribute__((vector_size(4 * sizeof(double))));
  const v4 lo = __builtin_shufflevector(load2(x + 2 * idx[0]), load2(x + 2 * idx[1]), 0, 1, 2, 3);
  const v4 hi = __builtin_shufflevector(load2(x + 2 * idx[2]), load2(x + 2 * idx[3]), 0, 1, 2, 3);
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}
inline void scatter(double* x, const int* idx, vd v) {
#if RP_LU_V == 1
  store2(x + 2 * idx[0], v);
#elif RP_LU_V == 2
  store2(x + 2 * idx[0], __builtin_shufflevector(v, v, 0, 1));
  store2(x + 2 * idx[1], __builtin_shufflevector(v, v, 2, 3));
#else
  store2(x + 2 * idx[0], __builtin_shufflevector(v, v, 0, 1));
  store2(x + 2 * idx[1], __builtin_shufflevector(v, v, 2, 3));
  store2(x + 2 * idx[2], __builtin_shufflevector(v, v, 4, 5));
  store2(x + 2 * idx[3], __builtin_shufflevector(v, v, 6, 7));
#endif
}

// acc - l*u for V complex u at once, with lr = (lr, lr, ...) and
// li = (-li, li, ...): real parts lr*ur + (-li)*ui, which is lr*ur - li*ui
// bit for bit, imaginary parts lr*ui + li*ur.
inline vd madd(vd acc, vd lr, vd li, vd u, vd us) { return acc - (lr * u + li * us); }
inline v2 madd2(v2 acc, v2 lr, v2 li, v2 u) {
  return acc - (lr * u + li * __builtin_shufflevector(u, u, 1, 0));
}

// RT rows by CT vectors of columns starting at column c.
template <int RT, int CT>
inline void tile(const BlockArgs& a, int r0, int c) {
  double* x[RT];
  for (int r = 0; r < RT; ++r) x[r] = a.x[r0 + r];
  vd acc[RT][CT];
  if (a.idx) {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < CT; ++v) acc[r][v] = gather(x[r], a.idx + c + v * V);
  } else {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < CT; ++v) acc[r][v] = load(x[r] + 2 * (a.first + c + v * V));
  }
  const LanePair* lp = a.l + r0 * a.lstride;
  for (int p = 0; p < a.t; ++p) {
    const double* up = a.u[p] + 2 * c;
    vd u[CT], us[CT];
    for (int v = 0; v < CT; ++v) {
      u[v] = load(up + v * W);
      us[v] = swap_parts(u[v]);
    }
    for (int r = 0; r < RT; ++r) {
      const LanePair& l = lp[r * a.lstride + p];
      const vd lr = load(l.re);
      const vd li = load(l.im);
      for (int v = 0; v < CT; ++v) acc[r][v] = madd(acc[r][v], lr, li, u[v], us[v]);
    }
  }
  if (a.idx) {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < CT; ++v) scatter(x[r], a.idx + c + v * V, acc[r][v]);
  } else {
    for (int r = 0; r < RT; ++r)
      for (int v = 0; v < CT; ++v) store(x[r] + 2 * (a.first + c + v * V), acc[r][v]);
  }
}

// RT rows, one column c (used for the columns left over by the vectors).
template <int RT>
inline void tile1(const BlockArgs& a, int r0, int c) {
  double* x[RT];
  v2 acc[RT];
  for (int r = 0; r < RT; ++r) {
    x[r] = a.x[r0 + r] + 2 * (a.idx ? a.idx[c] : a.first + c);
    acc[r] = load2(x[r]);
  }
  const LanePair* lp = a.l + r0 * a.lstride;
  for (int p = 0; p < a.t; ++p) {
    const v2 u = load2(a.u[p] + 2 * c);
    for (int r = 0; r < RT; ++r) {
      const LanePair& l = lp[r * a.lstride + p];
      acc[r] = madd2(acc[r], load2(l.re), load2(l.im), u);
    }
  }
  for (int r = 0; r < RT; ++r) store2(x[r], acc[r]);
}

template <int RT>
inline void rows_of(const BlockArgs& a, int r0) {
  int c = 0;
  for (; c + 2 * V <= a.cols; c += 2 * V) tile<RT, 2>(a, r0, c);
  if (V > 1 && c + V <= a.cols) {
    tile<RT, 1>(a, r0, c);
    c += V;
  }
  for (; c < a.cols; ++c) tile1<RT>(a, r0, c);
}

void block(const BlockArgs& a) {
  int r = 0;
  for (; r + 4 <= a.rows; r += 4) rows_of<4>(a, r);
  switch (a.rows - r) {
    case 3: rows_of<3>(a, r); break;
    case 2: rows_of<2>(a, r); break;
    case 1: rows_of<1>(a, r); break;
    default: break;
  }
}

void triangle(const TriangleArgs& a) {
  double* x = a.x;
  double yr = a.y[0], yi = a.y[1];
  for (int p = 0; p < a.t; ++p) {
    const double lr = x[2 * p], li = x[2 * p + 1];
    a.lout[2 * p] = lr;
    a.lout[2 * p + 1] = li;
    LanePair& pr = a.pair[p];
    for (int s = 0; s < 8; s += 2) {
      pr.re[s] = lr;
      pr.re[s + 1] = lr;
      pr.im[s] = -li;
      pr.im[s + 1] = li;
    }
    const double wr = a.yw[2 * p], wi = a.yw[2 * p + 1];
    yr = yr - (lr * wr - li * wi);
    yi = yi - (lr * wi + li * wr);
    const double* u = a.tri[p];
    for (int q = p + 1; q < a.t; ++q) {
      const double ur = u[2 * (q - p - 1)], ui = u[2 * (q - p - 1) + 1];
      x[2 * q] = x[2 * q] - (lr * ur - li * ui);
      x[2 * q + 1] = x[2 * q + 1] - (lr * ui + li * ur);
    }
  }
  a.y[0] = yr;
  a.y[1] = yi;
}

// out = x * d: real parts xr*dr + xi*(-di), which is xr*dr - xi*di bit for
// bit, imaginary parts xi*dr + xr*di.
void scale(const double* x, double* out, int len, double dr, double di) {
  vd vr, vi;
  for (int s = 0; s < W; s += 2) {
    vr[s] = dr;
    vr[s + 1] = dr;
    vi[s] = -di;
    vi[s + 1] = di;
  }
  int q = 0;
  for (; q + V <= len; q += V) {
    const vd v = load(x + 2 * q);
    store(out + 2 * q, vr * v + vi * swap_parts(v));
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
  constexpr int N = 4;
  alignas(64) double init[N * W];
  for (int e = 0; e < N * W; ++e) init[e] = 1e-9 * (e % 7);
  const double* src = init;
  __asm__ volatile("" : "+r"(src) : : "memory");
  vd acc[N], u[N], us[N];
  for (int v = 0; v < N; ++v) {
    u[v] = load(src + v * W);
    us[v] = swap_parts(u[v]);
    acc[v] = u[v] + 1.0;
  }
  vd lr, li;
  for (int s = 0; s < W; ++s) {
    lr[s] = 0.5;
    li[s] = (s % 2) ? 0.25 : -0.25;
  }
  for (long k = 0; k < passes; ++k) {
    __asm__ volatile("" : "+v"(lr), "+v"(li));
    for (int v = 0; v < N; ++v) acc[v] = madd(acc[v], lr, li, u[v], us[v]);
  }
  vd sum = acc[0];
  for (int v = 1; v < N; ++v) sum += acc[v];
  double s = 0;
  for (int e = 0; e < W; ++e) s += sum[e];
  peak_sink = s;
  return static_cast<double>(passes) * N * V;
}

}  // namespace

extern const LuKernels RP_LU_TABLE;
const LuKernels RP_LU_TABLE = {RP_LU_NAME, RP_LU_LEVEL, block, triangle, scale, peak};

}  // namespace rp
