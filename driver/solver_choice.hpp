// The solver a run takes: the order of the unknowns and the threads of the
// factorization (--ordering, --threads), and the options of the solver's
// front door (sparse/solver.hpp) they make for a grid.
#pragma once

#include "core/types.hpp"
#include "fem/numbering.hpp"
#include "sparse/solver.hpp"

namespace rp {

struct SolverChoice {
  enum class Ordering { automatic, minimum_degree, nested_dissection };
  Ordering ordering = Ordering::automatic;
  int threads = 1;
  bool mumps = false;            // --solver mumps: the distributed back end
  MumpsSettings mumps_settings;  // --solver-option
  bool mumps_options_given = false;
};

// The grids the programs run row by row when no option says otherwise: up to
// 60 x 60 cells, with the row-by-row solver's fixed work space (kWorkSize),
// byte for byte as the programs always have. The threshold of the default
// solver, of its fixed work space and of the grid's memory check; a run's
// arrays are sized from its deck (kMaxCells in core/types.hpp is only the
// room of arrays made before a deck is read).
inline constexpr int kRowByRowCells = 60;
inline bool row_by_row_grid(int nx, int ny) { return nx <= kRowByRowCells && ny <= kRowByRowCells; }

// A row-by-row grid is ordered by minimum degree and factorized row by row,
// as always, unless nested dissection is asked for; a larger grid (or that
// request) takes the supernodal solver, ordered by the grid's own nested
// dissection unless minimum degree is asked for. --solver mumps takes the
// distributed back end on every grid, with the grid's nested dissection
// unless minimum degree (MUMPS's own ordering) or a MUMPS ordering is asked for.
inline bool supernodal_run(int nx, int ny, const SolverChoice& c) {
  return !row_by_row_grid(nx, ny) || c.ordering == SolverChoice::Ordering::nested_dissection;
}

// The solver's options for an nx x ny grid, without the order of the grid's
// dissection (what sizing the solver and choosing the assembly need).
SolverOptions solver_options(const SolverChoice& c, int nx, int ny);
// The same with the grid's own nested dissection (dissection_order) as the
// given order of the system of the test, when that is the ordering.
SolverOptions solver_options(const SolverChoice& c, int nx, int ny, TestKind test);

}  // namespace rp
