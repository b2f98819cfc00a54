// Dense block kernels of the supernodal factorization: the product update
// C = C - A op(B) of complex matrices stored by columns, and two vector
// helpers. Each is compiled once per vector width (dense_kernels_*.cpp) and
// chosen at run time from what the processor offers.
//
// Unlike the rest of the program these kernels may fuse multiply-adds and
// keep partial sums in registers: an entry of C receives the products of its
// row of A and column of op(B) summed in increasing k inside blocks of kc,
// then subtracted from C block after block. That order depends on k and kc
// only, never on the entry's place in C nor on how the columns of C are split
// between threads, so a product gives the same bits however it is cut into
// column ranges.
#pragma once

#include <complex>
#include <cstddef>

namespace rp {

using dcplx = std::complex<double>;

struct DenseKernels {
  const char* name;
  int level;       // 1 SSE2, 2 AVX2 + FMA, 3 AVX-512
  int mr, nr;      // rows and columns of the register tile (complex)
  int mc, kc, nc;  // rows of A, depth and columns of op(B) packed at a time
  // C (m x n, ldc) -= A (m x k, lda) op(B); op(B) is B (k x n, ldb), or with
  // bt the transpose of B (B is n x k, ldb). apack and bpack are packing
  // buffers of dense_apack_doubles and dense_bpack_doubles doubles.
  void (*gemm)(int m, int n, int k, const dcplx* a, std::ptrdiff_t lda, const dcplx* b,
               std::ptrdiff_t ldb, bool bt, dcplx* c, std::ptrdiff_t ldc, double* apack,
               double* bpack);
  // The same on and below the diagonal of C only (entries with row >= column;
  // m >= n): each such entry gets the bits gemm gives it; entries above the
  // diagonal inside the tiles that cross it are updated too, the others not.
  void (*gemm_lower)(int m, int n, int k, const dcplx* a, std::ptrdiff_t lda, const dcplx* b,
                     std::ptrdiff_t ldb, bool bt, dcplx* c, std::ptrdiff_t ldc, double* apack,
                     double* bpack);
  // y[i] -= alpha x[i], i < m.
  void (*axpy)(int m, dcplx alpha, const dcplx* x, dcplx* y);
  // x[i] *= alpha, i < m.
  void (*scal)(int m, dcplx alpha, dcplx* x);
  // Rate check: the tile's multiply-adds on operands in cache, repeated;
  // returns complex multiply-adds done.
  double (*peak)(long passes);
};

extern const DenseKernels dense_kernels_sse2;
extern const DenseKernels dense_kernels_avx2;
extern const DenseKernels dense_kernels_avx512;

// The widest kernels this processor runs (level <= 0 or beyond it: the
// widest), and those of a level.
const DenseKernels& dense_kernels(int level = -1);

// Doubles of the two packing buffers of gemm.
inline std::size_t dense_apack_doubles(const DenseKernels& k) {
  return 2 * static_cast<std::size_t>(k.mc + k.mr) * static_cast<std::size_t>(k.kc);
}
inline std::size_t dense_bpack_doubles(const DenseKernels& k) {
  return 2 * static_cast<std::size_t>(k.kc) * static_cast<std::size_t>(k.nc + k.nr);
}

}  // namespace rp
