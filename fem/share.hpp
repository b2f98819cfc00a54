// The global system in shares: the elements of a band of cell rows
// assembled by themselves (what one rank of a distributed run holds), and
// the size of the whole system's pattern without building it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/material.hpp"
#include "core/types.hpp"
#include "fem/numbering.hpp"

namespace rp {

// The cell rows k0 .. k1 of share `share` of `shares` (rows split as evenly
// as they go; k1 < k0 for a share without rows).
void share_rows(int ny, int share, int shares, int& k0, int& k1);

// The elements of cell rows k0 .. k1 of the nx x ny grid of squares of side
// h (xnod numbered for test), each entry of the matrix they reach once:
// (irn[p], jcn[p], a[p]) with 1-based global rows and columns; their load
// added into rhs (n + 1 entries, n = unknowns(nx, ny, test)). The sum of
// the shares of every row band is global_sist's system.
void share_sist(double omega, int nx, int ny, double h, const XNod& xnod,
                const MaterialCoefficients& mc, int k0, int k1, TestKind test,
                std::vector<std::int32_t>& irn, std::vector<std::int32_t>& jcn,
                std::vector<cplx>& a, std::vector<cplx>& rhs);

// The entries of global_sist's pattern (its ia(n + 1) - 1), counted in
// memory proportional to the unknowns.
long long pattern_entries(int nx, int ny, const XNod& xnod, TestKind test);

}  // namespace rp
