// Accurate eigenvalues of a cell's compressional and shear pencils.
//
// The slow waves' eigenvalues grow like 1/omega while the fast waves' stay
// put, so a double-precision characteristic polynomial loses the fast roots
// at low frequency: the friction matrix is singular, its 1/omega^3 part of the
// determinant cancels, and the fast waves' attenuation (of order omega) drowns
// in the rounding of the rest. Here both pencils are built from the cell's
// coefficients in coordinates where friction acts on the relative motions
// only (so nothing of order 1/omega^3 is ever formed) and in 113-bit (quad)
// arithmetic, and the roots are solved there before they are rounded to
// double.
#pragma once

#include <array>

#include "core/material.hpp"
#include "core/types.hpp"

namespace rp {

// Eigenvalues of E^-1 A on the compressional rows 1, 3, 4. `lam` holds the
// closed-form roots on entry (cautov's order) and the accurate roots on
// return, each in the slot of the closed-form root it was polished from. When
// the closed-form roots or the pencil are not finite, `lam` is left as it is.
void compressional_eigenvalues(const MaterialCoefficients& mc, int j, int k, double omega,
                               std::array<cplx, 3>& lam);

// Eigenvalues of E^-1 A on the shear rows 2, 5 (the fluid condensed out):
// la = (tr + D)/2 and lb = (tr - D)/2 with D the principal root of
// tr^2 - 4 det. Returns false, with la and lb untouched, when the pencil or
// its roots are not finite.
bool shear_eigenvalues(const MaterialCoefficients& mc, int j, int k, double omega, cplx& la,
                       cplx& lb);

}  // namespace rp
