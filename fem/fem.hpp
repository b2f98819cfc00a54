// Finite elements of the compressibility test: global numbering, element
// system and assembly of the global system in Yale storage.
#pragma once

#include "core/types.hpp"
#include "core/small_matrix.hpp"

namespace rp {

// Element matrix (20 x 20) and load (20) with 1-based access.
using LocalMatrix = CMat<kLocal>;
using LocalVector = CVec<kLocal>;

// Fills rows 1..nx*ny of xnod.
void global_numbering(int nx, int ny, XNod& xnod);

// Element matrix and load of cell (j, k); zeroes the cell's six mass
// coefficients in mc.
void local_sys(int j, int k, int nx, int ny, double omega, double h, MaterialCoefficients& mc,
               LocalMatrix& a_loc, LocalVector& rhs_loc);

// Adds v to entry (R, C), inserting it in sorted position if absent.
void contribucion_yale(int C, int R, cplx v, int n, YaleMatrix& a);

// Assembles the global matrix and right-hand side rhs_m (1-based, n entries).
void global_sist(double omega, int nx, int ny, double h, const XNod& xnod, MaterialCoefficients& mc,
                 YaleMatrix& a, cplx* rhs_m);

// The same result, built entry by entry with contribucion_yale (reference for
// tests and benchmarks; quadratic cost).
void global_sist_literal(double omega, int nx, int ny, double h, const XNod& xnod,
                         MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m);

}  // namespace rp
