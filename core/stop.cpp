/*
 * Ends a run by throwing a Stop with a status and a message, and gives the name and meaning of a
 * status from a fixed table. Throwing instead of exiting lets objects between the throw and its
 * handler be destroyed, so open output files get closed.
 */
#include "core/stop.hpp"

#include <iterator>

namespace rp {

// Carries an empty message, so the status alone tells why the run ended.
void stop_run(int status) { throw Stop{status, {}}; }

void input_error(const std::string& message) { throw Stop{kInputErrorStatus, message}; }

void output_error(const std::string& message) { throw Stop{kOutputErrorStatus, message}; }

namespace {

// Searched from the top by status, so the order of the rows is free but a repeated status would
// hide the later row. Meanings may repeat, as for the two strain energy rows; the name tells them
// apart.
constexpr StatusInfo kStatuses[] = {
    {kInputErrorStatus, "InputErrorStatus", "input error"},
    {kOutputErrorStatus, "OutputErrorStatus", "output error"},
    {kResultNotFinite, "ResultNotFinite", "a result is not finite"},
    {kOrderingFailed, "OrderingFailed", "ordering of the unknowns failed"},
    {kPermafrostPorosity, "PermafrostPorosity",
     "permafrost layer water porosity not below its absolute porosity"},
    {kNormalEnd, "NormalEnd", "complete"},
    {kFactorizationFailed, "FactorizationFailed", "factorization failed"},
    {kBadMaterial, "BadMaterial", "material number outside the layers"},
    {kFractionsSum, "FractionsSum", "phase fractions do not add up to 1"},
    {kVp1NotPositive, "Vp1NotPositive", "plane-wave velocity vp1 not positive"},
    {kVp2NotPositive, "Vp2NotPositive", "plane-wave velocity vp2 not positive"},
    {kVp3NotPositive, "Vp3NotPositive", "plane-wave velocity vp3 not positive"},
    {kVs1NotPositive, "Vs1NotPositive", "plane-wave velocity vs1 not positive"},
    {kVs2NotPositive, "Vs2NotPositive", "plane-wave velocity vs2 not positive"},
    {kLambda1NotPositive, "Lambda1NotPositive", "lambda1 of cell (1, 1) not positive"},
    {kLambda3NotPositive, "Lambda3NotPositive", "lambda3 of cell (1, 1) not positive"},
    {kNoIce, "NoIce", "permafrost cell without ice"},
    {kStrainEnergy1, "StrainEnergy1", "strain energy not positive definite"},
    {kStrainEnergy2, "StrainEnergy2", "strain energy not positive definite"},
    {kFriction2, "Friction2", "friction matrix not positive"},
    {kFriction1, "Friction1", "friction matrix not positive"},
};

}  // namespace

const StatusInfo* status_table_begin() { return std::begin(kStatuses); }
// One past the last row, for loops that stop before it.
const StatusInfo* status_table_end() { return std::end(kStatuses); }

// The result is never null and points to a string literal, so it stays valid and must not be
// freed.
const char* status_meaning(int status) {
  for (const StatusInfo& s : kStatuses)
    if (s.status == status) return s.meaning;
  return "unknown status";
}

}  // namespace rp
