// Per-cell elastic, mass and friction coefficients of the three-phase medium.
#pragma once

#include "core/records.hpp"
#include "core/types.hpp"

namespace rp {

// Kuster-Toksoz effective moduli for spherical inclusions.
void kt(double akm, double xmum, double aki, double xmui, double c, double& ak, double& xmu);

// Phase fractions of one cell of layer values phi_a, s3 and water porosity phiw.
// key_model 0 (permafrost) stops with status 45678 when the ice fraction is
// not strictly between 0 and 1; s3_prima and sw are set for that model only.
// control is (phi1 + phiw) + phi3; the caller checks it (check_control).
struct CellFractions {
  double phi1 = 0, phi3 = 0, s1 = 0, s3 = 0, s3_prima = 0, sw = 0, control = 0;
};
void phase_fractions(int key_model, double phi_a, double s3_layer, double phiw, CellFractions& f);
// Stops with status 555 when |control - 1| >= 1e-15.
void check_control(double control);

// Fills the nine elastic arrays of mc for cells 1..nx x 1..ny.
void e_modulus(Out& con, const InputDeck& deck, const IntCellArray& matnum, const CellArray& phiw,
               double omega, MaterialCoefficients& mc);

// Fills the six mass and three friction arrays of mc; last receives the
// fractions of the last cell computed, (nx, ny).
void mass_visco_coef(Out& con, const InputDeck& deck, const IntCellArray& matnum,
                     const CellArray& phiw, MaterialCoefficients& mc, PhaseFractions& last);

}  // namespace rp
