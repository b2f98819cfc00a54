// Phase fractions of one cell, shared by the elastic and the mass
// coefficients, the average density and the upscaling.
#pragma once

namespace rp {

// Bulk fractions of the two solids (phi1, phi3), their matrix fractions (s1,
// s3), for the permafrost model the ice content s3_prima and the water
// saturation sw (zero otherwise), and control = (phi1 + phiw) + phi3.
struct PhaseFractions {
  double phi1 = 0, phi3 = 0, s1 = 0, s3 = 0, s3_prima = 0, sw = 0, control = 0;
};

// Phase fractions of one cell of layer values phi_a, s3 and water porosity phiw.
// key_model 0 (permafrost) stops with status 45678 when the ice fraction is
// not strictly between 0 and 1; s3_prima and sw are set for that model only.
// Any other key_model follows the shaley-sand model (the deck reader admits
// only 0 and 1). The caller checks control (check_control).
void phase_fractions(int key_model, double phi_a, double s3_layer, double phiw, PhaseFractions& f);

// Stops with status 555 when |control - 1| >= 1e-15.
void check_control(double control);

}  // namespace rp
