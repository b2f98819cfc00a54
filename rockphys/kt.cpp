// Kuster-Toksoz effective moduli of a matrix with spherical inclusions.
#include "rockphys/rockphys.hpp"

namespace rp {

void kt(double akm, double xmum, double aki, double xmui, double c, double& ak, double& xmu) {
  const double d = 3.0 * aki + 4.0 * xmum;
  ak = akm * (1.0 + 4.0 * c * xmum * (aki - akm) / (d * akm)) / (1.0 - 3.0 * c * (aki - akm) / d);

  const double a9 = 9.0 * akm + 8.0 * xmum;
  const double a6 = 6.0 * akm + 12.0 * xmum;
  xmu = xmum * ((c * xmui + (1.0 - c) * xmum) * a9 + xmui * a6) /
        (xmum * a9 + a6 * ((1.0 - c) * xmui + c * xmum));
}

}  // namespace rp
