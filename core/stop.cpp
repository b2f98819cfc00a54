#include "core/stop.hpp"

namespace rp {

void stop_run(int status) { throw Stop{status, {}}; }

void input_error(const std::string& message) { throw Stop{kInputErrorStatus, message}; }

void output_error(const std::string& message) { throw Stop{kOutputErrorStatus, message}; }

const char* status_meaning(int status) {
  switch (status) {
    case kInputErrorStatus: return "input error";
    case kOutputErrorStatus: return "output error";
    case kResultNotFinite: return "a result is not finite";
    case kOrderingFailed: return "ordering of the unknowns failed";
    case kPermafrostPorosity: return "permafrost layer water porosity not below its absolute porosity";
    case kNormalEnd: return "complete";
    case kFactorizationFailed: return "factorization failed";
    case kBadMaterial: return "material number outside the layers";
    case kFractionsSum: return "phase fractions do not add up to 1";
    case kVp1NotPositive: return "plane-wave velocity vp1 not positive";
    case kVp2NotPositive: return "plane-wave velocity vp2 not positive";
    case kVp3NotPositive: return "plane-wave velocity vp3 not positive";
    case kVs1NotPositive: return "plane-wave velocity vs1 not positive";
    case kVs2NotPositive: return "plane-wave velocity vs2 not positive";
    case kLambda1NotPositive: return "lambda1 of cell (1, 1) not positive";
    case kLambda3NotPositive: return "lambda3 of cell (1, 1) not positive";
    case kNoIce: return "permafrost cell without ice";
    case kStrainEnergy1:
    case kStrainEnergy2: return "strain energy not positive definite";
    case kFriction1:
    case kFriction2: return "friction matrix not positive";
    default: return "unknown status";
  }
}

}  // namespace rp
