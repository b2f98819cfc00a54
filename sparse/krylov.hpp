// GMRES on a Yale matrix, right-preconditioned by the factors a Solver holds
// (those of a nearby matrix of the same pattern), with a closing check that
// bounds how far the answer can be from A's exact solution.
//
// Right preconditioning keeps the residual the iteration minimizes the true
// one, b - A x; the preconditioned directions M^-1 v are kept, so that the
// iterate costs no further solve. After the iteration the check takes the
// correction d = M^-1 r of the iterate's residual r and adds it. The error of
// the iterate is (M^-1 A)^-1 d, at most |d| times |(M^-1 A)^-1|, which the
// iteration estimates by |R^-1|, R the triangle of the reduced Hessenberg
// matrix of A M^-1 (similar to M^-1 A): that product, relative to |x| in the
// largest-entry norm, is the result's error_bound. Rounding floors d near
// the accuracy of a factorization of A itself (whose own solution errs by as
// much); a bound the caller cannot accept makes it factor A.
#pragma once

#include "core/types.hpp"
#include "sparse/solver.hpp"

namespace rp {

struct KrylovOptions {
  int max_iterations = 40;   // Arnoldi steps (no restart): each one solve with M and one A x
  double tolerance = 1e-12;  // |b - A x|_2 / |b|_2 at which the iteration stops
};

struct KrylovResult {
  bool converged = false;    // the tolerance was reached within max_iterations
  int iterations = 0;        // Arnoldi steps taken
  int solves = 0;            // solves with M, the check's included
  double residual = 0;       // |b - A x|_2 / |b|_2 of the x returned
  double correction = 0;     // |d|_inf / |x|_inf: the correction of the check
  double amplification = 0;  // |R^-1|_2, the estimate of |(M^-1 A)^-1|
  double error_bound = 0;    // correction times amplification (inf: none)
};

// Solves A x = b (b, x 1-based, a.n entries; x holds the first guess, one
// whose residual is larger than |b| is replaced by zero) with the factors of
// m (factor() done, L kept). a and the matrix m factored share their order;
// a failed solve ends the iteration (converged false, error_bound infinite).
KrylovResult krylov_solve(const SparseMatrixRef& a, Solver& m, const cplx* b, cplx* x,
                          const KrylovOptions& opt = {});

// y = A x (1-based vectors of a.n entries).
void yale_multiply(const SparseMatrixRef& a, const cplx* x, cplx* y);

// |b - A x|_2 / |b|_2 (0 when b is 0).
double relative_residual(const SparseMatrixRef& a, const cplx* b, const cplx* x);

}  // namespace rp
