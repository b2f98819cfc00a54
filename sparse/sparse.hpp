// Sparse direct solver: minimum-degree ordering and sparse LU without
// pivoting, in one preallocated work space. All arrays are 1-based: p[i] is
// entry i, element 0 is unused.
#pragma once

#include <cstdint>

#include "core/types.hpp"
#include "core/workspace.hpp"

namespace rp {

// Ordering driver. mode 1: ordering; 2: ordering, then reordering of the
// matrix; 3: reordering with the given ic; 4 and 5: as 2 and 3 with the
// diagonal entries first. c(k) is the unknown placed k-th, ic its inverse.
void zodrv(int n, std::int32_t* ia, std::int32_t* ja, cplx* avec, std::int32_t* c,
           std::int32_t* ic, int work_size, WorkSpace& work, int mode, int& flag);

// A pivot p of row k is treated as zero when |p| <= kPivotTol * (largest
// |entry| of the row of A taken as row k). Systems that are singular in exact
// arithmetic (no fluid friction, or zero frequency, on grids with interior
// vertices) meet pivots that are rounding noise instead of exact zeros.
// Measured with bench_pivot_margin on the assembled systems of the uniform
// example cells (grids 1x1 to 60x60, 1e-3 to 1e4 Hz, cells of 1e-4 to 1 m):
// well-posed systems keep every ratio >= 1.5e-11 (the smallest at 1e-3 Hz
// and h = 1e-4 m, where the friction term is smallest), singular ones reach
// <= 1.9e-16. The threshold sits near the geometric mean of the two.
inline constexpr double kPivotTol = 5e-14;

// The blocked numeric factorization works on groups of rows with identical
// structure, a panel of up to panel_rows rows at a time, with source blocks
// of up to block_sources rows of U (see lu_numeric_blocked.cpp). Any setting
// gives the same bits; it only changes the speed. Both are limited to 1 .. 64.
struct LuBlocking {
  int block_sources = 32;
  int panel_rows = 16;
};

// Counts of the blocked numeric factorization (benchmarks): panels, source
// blocks applied, and their sizes summed.
struct LuStats {
  long panels = 0, panel_rows = 0;
  long blocks = 0;          // source blocks applied to some rows of a panel
  long block_rows = 0;      // rows that took each block, summed
  long block_sources = 0;   // source rows of each block, summed
  long block_cols = 0;      // columns of each block's rectangle, summed
  long gathered = 0;        // blocks whose columns are not consecutive in the accumulator
  double rect_madds = 0;    // multiply-adds of the rectangles
  double tri_madds = 0;     // multiply-adds of the triangles
  double u_bytes = 0;       // bytes of U read by the rectangles (once per block)
};

// How the numeric factorization runs, passed by the caller of zndrv and znnf.
// Only pivot_tol changes results; the other fields change the speed.
struct LuOptions {
  // 0 the plain row-by-row loop, 1 SSE2, 2 AVX2, 3 AVX-512 vector kernels;
  // a negative level, or one the processor lacks, runs the widest it has.
  int kernel_level = -1;
  LuBlocking blocking;
  LuStats* stats = nullptr;  // counts added here when not null
  // Relative pivot threshold (see kPivotTol); 0 keeps only the exact-zero rule.
  double pivot_tol = kPivotTol;
};

// The kernel level that options select on this processor, the widest level
// it offers, and the name of a level (0 "row by row").
int lu_kernel_level(const LuOptions& options);
int lu_widest_kernel_level();
const char* lu_kernel_name(int level);
// The kernel's multiply-add x = x - l*u on operands in registers, repeated
// passes times over a few vectors (a rate check for benchmarks). Returns the
// number of multiply-adds done, 0 for a level the processor lacks.
double lu_kernel_peak(int level, long passes);

// Factorization driver. mode 1: symbolic + numeric + solve; 2: numeric + solve
// on the kept structure; 3: solve; 4: transposed solve; 5: symbolic only.
void zndrv(int n, const std::int32_t* row_order, const std::int32_t* col_order,
           const std::int32_t* col_pos, const std::int32_t* ia, const std::int32_t* ja,
           const cplx* avec, const cplx* rhs_m, cplx* z, int work_size, WorkSpace& work, int& esp,
           int mode, int& flag, const LuOptions& options);

}  // namespace rp
