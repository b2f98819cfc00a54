// Numeric factorization: the choice between the blocked and the row-by-row
// form and of the vector kernels, then the back substitution.
#include "sparse/lu_numeric.hpp"

namespace rp {

namespace {

// Level 0, like any other value without a table, gives null, which znnf takes as the request for
// the row-by-row form.
const LuKernels* kernels_of_level(int level) {
  switch (level) {
    case 1: return &lu_kernels_sse2;
    case 2: return &lu_kernels_avx2;
    case 3: return &lu_kernels_avx512;
    default: return nullptr;
  }
}

// The processor is queried once, on the first call; the widest set is tested first because a
// processor with AVX-512 also passes the AVX2 test.
int widest_level() {
  static const int level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 3;
    if (__builtin_cpu_supports("avx2")) return 2;
    return 1;
  }();
  return level;
}

}  // namespace

// With AVX2 as the widest, requests of -1 and 3 both give 2, while 0 stays 0 and so keeps the
// vector kernels off.
int lu_kernel_level(const LuOptions& options) {
  const int level = options.kernel_level;
  return level < 0 || level > widest_level() ? widest_level() : level;
}
int lu_widest_kernel_level() { return widest_level(); }
const char* lu_kernel_name(int level) {
  const LuKernels* k = kernels_of_level(level);
  return k ? k->name : "row by row";
}
// A level above the widest yields 0.0 without a run, since its instructions would fault on this
// processor.
double lu_kernel_peak(int level, long passes) {
  const LuKernels* k = kernels_of_level(level);
  return k && level <= widest_level() ? k->peak(passes) : 0.0;
}

void znnf(int n, const i32* row_order, const i32* col_order, const i32* col_pos, const i32* ia,
          const i32* ja, const cplx* avec, cplx* z, const cplx* rhs_m, const i32* lrow,
          const i32* lcol, cplx* lval, int lval_cap, cplx* dinv, const i32* urow, const i32* ucol,
          cplx* uval, int uval_cap, cplx* xrow, cplx* ywork, int& flag, const LuOptions& options) {
  // Row starts count from 1, so lrow[n + 1] - 1 is the number of L entries.
  if (lval_cap < lrow[n + 1] - 1) {
    flag = 4 * n + 1;
    return;
  }
  if (uval_cap < urow[n + 1] - 1) {
    flag = 7 * n + 1;
    return;
  }
  const LuKernels* kern = kernels_of_level(lu_kernel_level(options));
  // A failed pivot in the blocked form returns true with flag set, so it is not tried again by
  // rows.
  if (!kern || !znnf_blocked(n, row_order, col_pos, ia, ja, avec, rhs_m, lrow, lcol, lval, dinv,
                             urow, ucol, uval, uval_cap, xrow, ywork, *kern, options.blocking,
                             options.stats, flag, options.pivot_tol)) {
    znnf_rows(n, row_order, col_pos, ia, ja, avec, rhs_m, lrow, lcol, lval, dinv, urow, ucol, uval,
              xrow, ywork, flag, options.pivot_tol);
  }
  // After a failed pivot ywork is only partly solved, so z is left unwritten.
  if (flag != 0) return;
  lu_back_substitute(n, col_order, urow, ucol, uval, ywork, z);
}

}  // namespace rp
