// The table of tests against the code that reads it: every entry's name is
// found, its numbering rule and its load are the ones the records state, and
// its error check is one of its estimates. A new entry is checked by these
// cases without a line added here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/material.hpp"
#include "fem/fem.hpp"
#include "fem/test_kinds.hpp"

namespace {

using rp::cplx;

TEST(TestTable, EveryNameIsFoundAndNamesItsTest) {
  std::set<std::string> names;
  for (const rp::TestInfo& t : rp::kTests) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(names.insert(t.name).second) << "name given twice";
    ASSERT_EQ(rp::find_test(t.name), &t);
    EXPECT_STREQ(rp::test_name(t.kind), t.name);
    EXPECT_EQ(&rp::test_info(t.kind), &t);
  }
  EXPECT_EQ(rp::find_test("no such test"), nullptr);
  EXPECT_EQ(rp::test_info(rp::kDefaultTest).kind, rp::kDefaultTest);
}

TEST(TestTable, EveryTestYieldsTheEstimateItChecks) {
  for (const rp::TestInfo& t : rp::kTests) {
    SCOPED_TRACE(t.name);
    // a load test checks one of its estimates; a stiffness test has none and runs plate tests
    if (t.estimates)
      EXPECT_TRUE(rp::yields(t.kind, t.error_check));
    else
      EXPECT_NE(t.plate_tests, 0u);
    EXPECT_EQ(t.rollers, t.plate_tests == 0u) << "the element's rollers belong to the load tests";
    unsigned known = 0;
    for (const rp::EstimateInfo& e : rp::kEstimates) known |= rp::estimate_bit(e.kind);
    EXPECT_EQ(t.estimates & ~known, 0u) << "an estimate outside the table";
  }
}

// Every unknown of the grid gets a number in 1..unknowns(nx, ny, test), each
// number is taken, and two unknowns share one exactly where the record says
// the top shares them (u1y and u3y of a top vertex).
TEST(TestTable, EachTestNumbersTheGridByItsRule) {
  using U = rp::GridUnknown;
  const std::pair<int, int> grids[] = {{1, 1}, {3, 2}, {2, 4}};
  for (const rp::TestInfo& t : rp::kTests) {
    for (const auto& grid : grids) {
      const int nx = grid.first, ny = grid.second;  // plain names: a lambda below takes them
      SCOPED_TRACE(std::string(t.name) + " " + std::to_string(nx) + "x" + std::to_string(ny));
      const int n = rp::unknowns(nx, ny, t.kind);
      std::map<int, std::vector<std::string>> holders;
      auto put = [&](U u, int i, int l, const char* what) {
        const int g = rp::global_number(u, i, l, nx, ny, t.kind);
        ASSERT_GE(g, 1);
        ASSERT_LE(g, n);
        holders[g].push_back(std::string(what) + (l == ny + 1 ? " top" : ""));
      };
      for (int l = 1; l <= ny + 1; ++l)
        for (int i = 1; i <= nx + 1; ++i) {
          put(U::u1x, i, l, "u1x");
          put(U::u1y, i, l, "u1y");
          put(U::u3x, i, l, "u3x");
          put(U::u3y, i, l, "u3y");
          if (i <= nx) put(U::w_horizontal, i, l, "wh");
          if (l <= ny) put(U::w_vertical, i, l, "wv");
        }
      EXPECT_EQ(static_cast<int>(holders.size()), n) << "a number not taken";
      int shared = 0;
      for (const auto& [g, who] : holders) {
        if (who.size() == 1) continue;
        ++shared;
        EXPECT_EQ(who, (std::vector<std::string>{"u1y top", "u3y top"})) << "number " << g;
      }
      EXPECT_EQ(shared, t.top_shares_uy ? nx + 1 : 0);
    }
  }
}

// The unit traction over the top side of a top cell of width hx does work
// -hx on a unit vertical displacement of each component the record loads,
// none on the others; cells below the top carry no load.
TEST(TestTable, EachTestLoadsTheComponentsItNames) {
  using namespace rp::local;
  const int nx = 3, ny = 2;
  const double hx = 0.02, hy = 0.01;
  rp::MaterialCoefficients mc(nx, ny);
  for (const rp::TestInfo& t : rp::kTests) {
    SCOPED_TRACE(t.name);
    for (int k = 1; k <= ny; ++k) {
      rp::LocalMatrix a;
      rp::LocalVector rhs;
      rp::local_sys(2, k, nx, ny, 1.0, hx, hy, mc, a, rhs, t.kind);
      const bool top = k == ny;
      const cplx on1 = rhs(u1y_tl) + rhs(u1y_tr), on3 = rhs(u3y_tl) + rhs(u3y_tr);
      EXPECT_EQ(on1, cplx(top && t.top_load.u1y ? -hx : 0.0, 0.0));
      EXPECT_EQ(on3, cplx(top && t.top_load.u3y ? -hx : 0.0, 0.0));
      cplx rest(0.0, 0.0);
      for (int l = 1; l <= rp::kLocal; ++l)
        if (l != u1y_tl && l != u1y_tr && l != u3y_tl && l != u3y_tr) rest += rhs(l);
      EXPECT_EQ(rest, cplx(0.0, 0.0));
    }
  }
}

}  // namespace
