// The tests of the sample, one record each: the name the programs take and
// print, the help text, the numbering rule at the top, the load, whether the
// grading refines toward the top, and the estimates the test yields. The
// numbering, the element's load, the estimates, the options, the summary and
// rocklab (through programs.json) read these records; a new test is an entry
// here plus its physics where a record field does not yet describe it.
#pragma once

#include <cstddef>

namespace rp {

enum class TestKind { specified, bonded, vertical, horizontal, shear, stiffness };

// The estimates of the sample's response, in the order the run computes and
// the summary writes them.
enum class EstimateKind { area_change_solid1, cell_averages, area_change_solid3, plate };

struct EstimateInfo {
  EstimateKind kind;
  const char* name;   // key in the summary and in rocklab
  const char* label;  // what it is, in words
  bool rock_modulus;  // the rock's equivalent P-wave modulus (else a response of the test)
};

inline constexpr EstimateInfo kEstimates[] = {
    {EstimateKind::area_change_solid1, "area_change_solid1", "area change of solid 1", false},
    {EstimateKind::cell_averages, "cell_averages", "cell averages", false},
    {EstimateKind::area_change_solid3, "area_change_solid3", "area change of solid 3", false},
    {EstimateKind::plate, "plate", "bonded plate", true},
};

// A set of estimates, one bit per EstimateKind.
constexpr unsigned estimate_bit(EstimateKind e) { return 1u << static_cast<unsigned>(e); }
inline constexpr unsigned kResponseEstimates = estimate_bit(EstimateKind::area_change_solid1) |
                                               estimate_bit(EstimateKind::cell_averages) |
                                               estimate_bit(EstimateKind::area_change_solid3);

// The solid components of a top vertex the unit traction acts on, each with
// half the width of the top side of the cell.
struct TopLoad {
  bool u1y;  // solid 1, vertical
  bool u3y;  // solid 3, vertical
};

// The strain-controlled tests of the sample's stiffness (fem/stiffness.hpp),
// one bit each in TestInfo::plate_tests.
enum class PlateTest { vertical, horizontal, shear, shear_turned };
constexpr unsigned plate_bit(PlateTest t) { return 1u << static_cast<unsigned>(t); }

struct TestInfo {
  TestKind kind;
  const char* name;   // --test value, summary "test"
  const char* title;  // the test in words
  const char* load;   // its load in words
  const char* help;   // its lines in --help, under the name (each indented to column 30)
  // Numbering rule: at every top vertex u3y is u1y (one unknown fewer per top vertex).
  bool top_shares_uy;
  TopLoad top_load;
  // The grading refines toward the top too (a load on each solid makes a layer there).
  bool grade_top;
  unsigned estimates;        // estimate_bit of each estimate the test yields
  EstimateKind error_check;  // the estimate whose 1000/Q error is the run's estimated error
  // The element holds both solids against normal displacement on the left,
  // right and bottom sides (the load tests). The stiffness tests prescribe
  // the displacements of their sides on the assembled system instead.
  bool rollers = true;
  unsigned plate_tests = 0;  // plate_bit of each stiffness test the test runs
};

inline constexpr TestInfo kTests[] = {
    {TestKind::bonded,
     "bonded",
     "bonded-plate test",
     "1 Pa normal traction on the top plate, bonded to both solids",
     "a plate bonded to both solids along the top (their\n"
     "vertical displacements are one unknown at every\n"
     "top vertex) under a unit normal traction; adds the\n"
     "plate estimate M = -(1 Pa) H / mean top displacement,\n"
     "the equivalent P-wave modulus of the sample, with\n"
     "its velocity and 1000/Q (report lines \"bonded plate\",\n"
     "summary estimates.plate)\n",
     true,
     {true, false},
     false,
     kResponseEstimates | estimate_bit(EstimateKind::plate),
     EstimateKind::plate},
    {TestKind::specified,
     "specified",
     "specified-traction test",
     "1 Pa normal traction on each solid at the top",
     "a unit normal traction on each of the two solids\n"
     "along the top (the test of a run without options)\n",
     false,
     {true, true},
     true,
     kResponseEstimates,
     EstimateKind::area_change_solid1},
    {TestKind::stiffness,
     "stiffness",
     "stiffness tests",
     "rigid plates bonded to both solids, displacements prescribed",
     "the four strain-controlled tests below on the same\n"
     "sample (rigid plates bonded to both solids): the\n"
     "rock's stiffness C11, C13 (twice), C33, C55 (and from\n"
     "the turned shear), C15, C35, and the qP and qSV\n"
     "velocities and 1000/Q at every angle (report lines\n"
     "\"stiffness\", summary stiffness)\n",
     false,
     {false, false},
     false,
     0,
     EstimateKind::plate,
     false,
     plate_bit(PlateTest::vertical) | plate_bit(PlateTest::horizontal) |
         plate_bit(PlateTest::shear) | plate_bit(PlateTest::shear_turned)},
    {TestKind::vertical,
     "vertical",
     "vertical compression",
     "a rigid top plate moved down, rollers on the other sides",
     "vertical compression alone: C33 and C13\n",
     false,
     {false, false},
     false,
     0,
     EstimateKind::plate,
     false,
     plate_bit(PlateTest::vertical)},
    {TestKind::horizontal,
     "horizontal",
     "horizontal compression",
     "a rigid right plate moved left, rollers on the other sides",
     "horizontal compression alone: C11 and C13\n",
     false,
     {false, false},
     false,
     0,
     EstimateKind::plate,
     false,
     plate_bit(PlateTest::horizontal)},
    {TestKind::shear,
     "shear",
     "shear",
     "a rigid top plate moved sideways, the bottom held",
     "shear alone: C55, C15 and C35\n",
     false,
     {false, false},
     false,
     0,
     EstimateKind::plate,
     false,
     plate_bit(PlateTest::shear)},
};

// The test of a run without --test.
inline constexpr TestKind kDefaultTest = TestKind::specified;

inline constexpr std::size_t kTestCount = sizeof(kTests) / sizeof(kTests[0]);

constexpr const TestInfo& test_info(TestKind test) {
  for (const TestInfo& t : kTests)
    if (t.kind == test) return t;
  return kTests[0];
}

constexpr const EstimateInfo& estimate_info(EstimateKind e) {
  for (const EstimateInfo& i : kEstimates)
    if (i.kind == e) return i;
  return kEstimates[0];
}

constexpr bool yields(TestKind test, EstimateKind e) {
  return (test_info(test).estimates & estimate_bit(e)) != 0;
}

// The test named name, or nullptr.
const TestInfo* find_test(const char* name);

// The name of the test ("specified", "bonded", ...).
const char* test_name(TestKind test);

}  // namespace rp
