// The solver a run takes: the order of the unknowns and the threads of the
// factorization (--ordering, --threads).
#pragma once

#include "core/types.hpp"
#include "fem/numbering.hpp"
#include "sparse/supernodal.hpp"

namespace rp {

struct SolverChoice {
  enum class Ordering { automatic, minimum_degree, nested_dissection };
  Ordering ordering = Ordering::automatic;
  int threads = 1;
};

// A grid of up to 60 x 60 cells is ordered by minimum degree and factorized
// row by row, as always, unless nested dissection is asked for; a larger grid
// (or that request) takes the supernodal solver, ordered by nested dissection
// unless minimum degree is asked for.
inline bool supernodal_run(int nx, int ny, const SolverChoice& c) {
  return nx > kMaxCells || ny > kMaxCells ||
         c.ordering == SolverChoice::Ordering::nested_dissection;
}

inline SnOptions supernodal_options(const SolverChoice& c) {
  SnOptions o;
  o.ordering = c.ordering == SolverChoice::Ordering::minimum_degree ? Ordering::minimum_degree
                                                                    : Ordering::given;
  o.threads = c.threads < 1 ? 1 : c.threads;
  return o;
}

// The same with the grid's own nested dissection (dissection_order) for the
// system of an nx x ny grid in the test, when nested dissection is the order.
inline SnOptions supernodal_options(const SolverChoice& c, int nx, int ny, TestKind test) {
  SnOptions o = supernodal_options(c);
  if (o.ordering == Ordering::given) o.given_order = dissection_order(nx, ny, test);
  return o;
}

}  // namespace rp
