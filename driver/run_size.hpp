// The sizes of a run's arrays for the grid of its deck, and the checks that
// the grid and its LU factors fit in the memory of the machine.
#pragma once

#include <string>

#include "sparse/solver.hpp"

namespace rp {

// Largest work space, in complex slots: the solver addresses it through
// 32-bit integer slots (4 per complex slot).
inline constexpr int kMaxWorkSlots = 530000000;

// Work-space slots for a system of n unknowns: the row-by-row solver's fixed
// size up to the largest row-by-row grid (kRowByRowCells); beyond it, all that the machine's memory
// could hold, up to kMaxWorkSlots. The slots are touched only as the ordering and the factors use
// them, so the reservation costs no memory of its own.
int work_size_for(int n);

// Bytes of the arrays of an nx x ny run sized at start-up, work space aside.
double startup_bytes(int nx, int ny);

// Ends the run with an output error (status 2) and a message saying what is
// needed and what there is, when the arrays of an nx x ny grid exceed the
// matrix's 32-bit indices or the memory available (the address-space limit
// included, see memory_room).
void check_grid_fits(int nx, int ny);

// What the process may still allocate: the smaller of the system's available
// memory and what the address-space limit (ulimit -v, RLIMIT_AS) leaves
// beside the address space in use; limited tells whether the limit decides.
// A negative room: nothing known.
struct MemoryRoom {
  double bytes = -1;
  bool limited = false;  // the address-space limit is the smaller
  double limit = 0;      // the limit, bytes (when there is one)
};
MemoryRoom memory_room();

// The message of an output error for a memory request of need bytes that
// failed (or would fail) for the arrays named by what.
std::string memory_refusal(const std::string& what, double need);

// After the solver's analysis: ends the run with an output error (status 2)
// when the numeric step of the one-right-hand-side factorization (its exact
// sizes, SolverFigures::factor_bytes) would not fit in the memory available:
// memory_room() for the supernodal solver, the system's available memory for
// the row-by-row one.
void check_factors_fit(int nx, int ny, Method method, const SolverFigures& f);

}  // namespace rp
