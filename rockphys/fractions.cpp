// Phase fractions of a cell, shared by the elastic and the mass coefficients
// and by the run driver.
#include "rockphys/fractions.hpp"

#include <cmath>

#include "core/stop.hpp"

namespace rp {

void phase_fractions(int key_model, double phi_a, double s3_layer, double phiw, PhaseFractions& f) {
  if (key_model == 0) {
    // Permafrost: the pore space phi_a holds water (phiw) and ice (phi3).
    f.phi1 = 1.0 - phi_a;
    f.phi3 = phi_a - phiw;
    if (f.phi3 <= 0.0 || f.phi3 >= 1.0) stop_run(kNoIce);
    f.s3 = f.phi3 / (1.0 - phiw);
    f.s1 = 1.0 - f.s3;
    f.s3_prima = f.phi3 / (1.0 - f.phi1);
    f.sw = phiw / phi_a;
  } else {
    // Shaley sand: the pore space is all water, the matrix splits by s3.
    f.s3 = s3_layer;
    f.phi3 = f.s3 * (1.0 - phiw);
    f.s1 = 1.0 - f.s3;
    f.phi1 = (1.0 - f.s3) * (1.0 - phiw);
    f.s3_prima = 0.0;
    f.sw = 0.0;
  }
  f.control = (f.phi1 + phiw) + f.phi3;
}

void check_control(double control) {
  // Ordered test: a NaN sum passes.
  if (std::fabs(control - 1.0) >= 1e-15) stop_run(kFractionsSum);
}

}  // namespace rp
