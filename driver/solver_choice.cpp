/*
 * Turns the user's solver choice and the grid's size into the options of one back end: MUMPS if
 * requested, otherwise row-by-row or supernodal.
 */
#include "driver/solver_choice.hpp"

#include "driver/run_size.hpp"

namespace rp {

namespace {

SolverOptions options_for(const SolverChoice& c, int nx, int ny, int unknowns) {
  SolverOptions o;
  // Zero or negative counts become one thread.
  o.threads = c.threads < 1 ? 1 : c.threads;
  if (c.mumps) {
    o.method = Method::mumps;
    o.mumps = c.mumps_settings;
    // A MUMPS ordering other than "given" also selects minimum_degree, so no dissection order is
    // computed for it.
    o.ordering = c.ordering == SolverChoice::Ordering::minimum_degree || o.mumps.ordering != "given"
                     ? Ordering::minimum_degree
                     : Ordering::given;
    return o;
  }
  // By default 60 x 60 stays row by row, but 61 x 10 does not.
  if (!supernodal_run(nx, ny, c)) {
    o.method = Method::row_by_row;
    o.work_slots = work_size_for(unknowns);
    return o;
  }
  o.method = Method::supernodal;
  o.ordering = c.ordering == SolverChoice::Ordering::minimum_degree ? Ordering::minimum_degree
                                                                    : Ordering::given;
  return o;
}

}  // namespace

SolverOptions solver_options(const SolverChoice& c, int nx, int ny) {
  return options_for(c, nx, ny, unknowns(nx, ny));
}

SolverOptions solver_options(const SolverChoice& c, int nx, int ny, TestKind test) {
  SolverOptions o = options_for(c, nx, ny, unknowns(nx, ny, test));
  // Filled in last, since it depends on the ordering options_for settled.
  if (o.ordering == Ordering::given) o.order = dissection_order(nx, ny, test);
  return o;
}

}  // namespace rp
