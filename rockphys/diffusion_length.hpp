// The quasi-static pressure diffusion lengths of a cell: the decay lengths of
// the two diffusive modes of the cell's medium in the bonded-plate test, which
// switches inertia off.
//
// In one dimension (y) the medium obeys C U'' = i omega F U for
// U = (u1y, w, u3y), with the uniaxial stiffness and the friction matrices
//   C = [[l1 + 2 m1, b1, d3 + m13], [b1, m, b2], [d3 + m13, b2, l3 + 2 m3]],
//   F = [[f11, -f12, -f11], [-f12, f22, f12], [-f11, f12, f11]].
// Its modes are the generalized eigenvectors of F s = mu C s: mu = 0 for the
// locked motion s0 = (1, 0, 1) (F s0 = 0), and two mu > 0 whose modes decay
// as exp(-kappa y), kappa^2 = i omega mu, over the length 1/Re(kappa) =
// sqrt(2 / (omega mu)).
#pragma once

#include "core/material.hpp"

namespace rp {

struct DiffusionLengths {
  double mu[2] = {0, 0};  // the nonzero eigenvalues of F s = mu C s (s/m^2), mu[0] >= mu[1]
  double length[2] = {0,
                      0};  // their decay lengths sqrt(2 / (omega mu)) (m), length[0] <= length[1]
  double min = 0;          // the smaller length, length[0]
};

// The two diffusive modes of a medium whose C is positive definite and whose
// F is positive semi-definite (every cell a run accepts). A mode without
// friction (mu = 0), or omega = 0, has an infinite length.
DiffusionLengths quasi_static_diffusion_lengths(double lambda1, double lambda3, double mu1,
                                                double mu3, double mu13, double b1, double b2,
                                                double m, double d3, double f11, double f12,
                                                double f22, double omega);

// The same for cell (j, k) of mc (the mass coefficients are not read).
DiffusionLengths quasi_static_diffusion_lengths(const MaterialCoefficients& mc, int j, int k,
                                                double omega);

}  // namespace rp
