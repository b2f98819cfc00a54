// Inner loops of the blocked numeric factorization, compiled once per vector
// width (lu_kernels_*.cpp) and chosen at run time from what the processor
// offers. Every kernel performs, for each entry it touches, exactly the
// operations of the row-by-row loop in the same order: a multiply-add is
// x = x - l*u with l*u = (lr*ur - li*ui, lr*ui + li*ur), each product and sum
// rounded on its own (no fused multiply-add), so the results are the same
// bits whatever the width.
//
// Complex numbers are pairs of doubles (real, imaginary); "index" means a
// complex index, so entry q of an array p is p[2q], p[2q+1].
#pragma once

#include <cstdint>

namespace rp {

// The factor l of one row and one source row, and a mask that is all ones
// when the row has this source row and all zeros when it has not (the
// product is then cleared, and x - (+0) leaves x as it is, bit for bit).
struct alignas(32) LFactor {
  double re;
  double im;
  std::uint64_t mask;
};

// One source block applied to some rows of the accumulator: rows r = 0 ..
// rows-1 with accumulator x[r], which have the source rows p0[r] .. t-1 of
// the block (p0[r] < t); source rows p = 0 .. t-1.
struct BlockArgs {
  int rows = 0;
  double* const* x = nullptr;         // accumulator row r (complex array)
  const int* p0 = nullptr;            // first source row that row r has
  int t = 0;                          // source rows in the block
  const double* const* u = nullptr;   // u[p]: the part of source row p that updates the columns
  int cols = 0;                       // number of those columns
  const int* idx = nullptr;           // their places in x, or null: places
  int first = 0;                      // first .. first+cols-1
  bool increasing = false;            // idx strictly increasing
  const LFactor* const* l = nullptr;  // l[r][p]
};

// The leading triangle of a source block for one row that has its source
// rows p0 .. t-1: for p = p0 .. t-1, l_p = x[p] (after the updates of the
// earlier p), stored to lout[p-p0] and l[p]; y = y - l_p * yw[p];
// x[q] = x[q] - l_p * tri[p][q-p-1] for q = p+1 .. t-1. l[p] for p < p0
// gets a zero mask.
struct TriangleArgs {
  double* x = nullptr;
  int p0 = 0;
  int t = 0;
  const double* const* tri = nullptr;
  const double* yw = nullptr;
  double* y = nullptr;  // one complex
  double* lout = nullptr;
  LFactor* l = nullptr;
};

struct LuKernels {
  const char* name;
  int level;  // 1 SSE2, 2 AVX2, 3 AVX-512
  void (*block)(const BlockArgs& a);
  void (*triangle)(const TriangleArgs& a);
  // out[q] = x[q] * d for q = 0 .. len-1, d = (dr, di).
  void (*scale)(const double* x, double* out, int len, double dr, double di);
  // Rate check: multiply-adds on operands in registers, passes times a few
  // vectors; returns their number.
  double (*peak)(long passes);
};

extern const LuKernels lu_kernels_sse2;
extern const LuKernels lu_kernels_avx2;
extern const LuKernels lu_kernels_avx512;

}  // namespace rp
