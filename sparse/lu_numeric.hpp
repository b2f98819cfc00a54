// The parts of the numeric factorization and the solves that their files
// share: the two forms of the factorization, the back substitution and the
// start of a new type's lifetime in the work space. Not part of the solver's
// interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

#include "sparse/lu_kernels.hpp"
#include "sparse/sparse_internal.hpp"

namespace rp {

// Starts the lifetime of objects of type T in bytes that held other objects,
// keeping the bytes (see WorkSpace).
template <class T>
T* reuse_as(void* p, std::size_t bytes) {
  std::memmove(p, p, bytes);
  return std::launder(static_cast<T*>(p));
}

// The factorization one row at a time with a dense accumulator xrow: the
// plain form of the algorithm. Forward solve included: ywork holds L^-1 rhs.
void znnf_rows(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
               const cplx* avec, const cplx* rhs_m, const i32* lrow, const i32* lcol, cplx* lval,
               cplx* dinv, const i32* urow, const i32* ucol, cplx* uval, cplx* xrow, cplx* ywork,
               int& flag, double pivot_tol);

// The blocked factorization (forward solve included), with the same results
// as znnf_rows bit for bit. Returns false, having written nothing, when the
// structure or the work space does not suit it.
bool znnf_blocked(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja,
                  const cplx* avec, const cplx* rhs_m, const i32* lrow, const i32* lcol, cplx* lval,
                  cplx* dinv, const i32* urow, const i32* ucol, cplx* uval, int uval_cap,
                  cplx* xrow, cplx* ywork, const LuKernels& kernels, const LuBlocking& blocking,
                  LuStats* stats, int& flag, double pivot_tol);

// Back substitution with U (unit diagonal): ywork = U^-1 ywork, in place, and
// z(col_order(k)) = ywork(k).
void lu_back_substitute(int n, const i32* col_order, const i32* urow, const i32* ucol,
                        const cplx* uval, cplx* ywork, cplx* z);

}  // namespace rp
