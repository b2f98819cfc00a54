// A run on the ranks of an MPI job (--solver mumps): rank 0 runs the program,
// every rank assembles the elements of its band of cell rows and takes part
// in MUMPS's factorization (sparse/mumps.hpp); the solution comes back to
// rank 0, which computes the estimates and the maps from it as always.
#pragma once

#include "fem/test_kinds.hpp"

namespace rp {

struct RunState;

// Installs, on every rank, the assembly of a rank's share from what rank 0
// broadcasts (the grid, the frequency, the test and the cell coefficients).
void install_share_assembly();

// Rank 0: the case's system assembled in shares on every rank for the
// solver's next analysis and factorization; the right-hand side into s.rhs,
// the matrix's size (n and its entries) into s.a, whose arrays stay unused.
// Returns the unknowns.
int distributed_assembly(RunState& s, double omega, TestKind test);

}  // namespace rp
