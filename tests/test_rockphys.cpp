// Rock physics: phase fractions, Kuster-Toksoz moduli, elastic, mass and
// friction coefficients and their console reports, against the example cases
// and small crafted decks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "rockphys/rockphys.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"

namespace {

using rp_test::num;
using rp_test::same_number;

// Relative bound, about 450 times the double epsilon of 2.2e-16: it absorbs accumulated rounding
// but not a changed formula.
constexpr double kTol = 1e-13;
constexpr double kTwoPi = 6.283185307179586;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Decks -----------------------------------------------------------------

void set_layer(rp::InputDeck& d, int i, const nlohmann::json& l) {
  // Layer numbers start at 1. Every key is fetched with at(), so a missing one throws instead of
  // leaving a default value in the deck.
  d.nl(i) = l.at("nl").get<int>();
  d.akf(i) = num(l.at("akf"));
  d.ro2(i) = num(l.at("ro2"));
  d.eta(i) = num(l.at("eta"));
  d.ro1(i) = num(l.at("ro1"));
  d.ro3(i) = num(l.at("ro3"));
  d.phi_a(i) = num(l.at("phi_a"));
  d.phi_layer(i) = num(l.at("phi_layer"));
  d.capa_1_0(i) = num(l.at("capa_1_0"));
  d.capa_3_0(i) = num(l.at("capa_3_0"));
  d.s3(i) = num(l.at("s3"));
  d.rs1(i) = num(l.at("rs1"));
  d.rs3(i) = num(l.at("rs3"));
  d.coef_b13(i) = num(l.at("coef_b13"));
  d.ak_air(i) = num(l.at("ak_air"));
  d.xmu_air(i) = num(l.at("xmu_air"));
  d.ak_s1(i) = num(l.at("ak_s1"));
  d.xmu_s1(i) = num(l.at("xmu_s1"));
  d.ak_s3(i) = num(l.at("ak_s3"));
  d.xmu_s3(i) = num(l.at("xmu_s3"));
}

rp::InputDeck deck_from_json(const nlohmann::json& j) {
  rp::InputDeck d;
  d.freq = num(j.at("freq"));
  d.freq_max = num(j.at("freq_max"));
  d.n_freq = j.at("n_freq").get<int>();
  d.domain_size = num(j.at("domain_size"));
  d.nx = j.at("nx").get<int>();
  d.ny = j.at("ny").get<int>();
  d.key_model = j.at("key_model").get<int>();
  d.model = j.at("model").get<int>();
  d.n_layers = j.at("n_layers").get<int>();
  // Here the cell size comes from the JSON object, whereas deck_from_file has to derive it.
  d.h = num(j.at("h"));
  // The deck counts layers from 1 and the JSON array from 0, hence i - 1. n_layers must be set
  // before this loop.
  for (int i = 1; i <= d.n_layers; ++i) set_layer(d, i, j.at("layers").at(i - 1));
  return d;
}

// Decks of the stop cases (no "deck" object in their expected.json): one
// value per line, in deck order.
rp::InputDeck deck_from_file(const std::string& path) {
  std::istringstream in(rp_test::read_file(path));
  std::vector<double> v;
  // Lines holding only blanks, tabs or carriage returns are skipped, so they do not shift the
  // positions used below. std::stod reads the leading number, ignores text after it, and throws if
  // there is no number.
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) v.push_back(std::stod(line));
  rp::InputDeck d;
  // The first nine values are the header. at() throws on a deck that is too short.
  d.freq = v.at(0);
  d.freq_max = v.at(1);
  d.n_freq = static_cast<int>(v.at(2));
  d.domain_size = v.at(3);
  d.nx = static_cast<int>(v.at(4));
  d.ny = static_cast<int>(v.at(5));
  d.key_model = static_cast<int>(v.at(6));
  d.model = static_cast<int>(v.at(7));
  d.n_layers = static_cast<int>(v.at(8));
  for (int i = 1; i <= d.n_layers; ++i) {
    // A layer takes 20 values, nl and then 19 reals, after the nine header values: layer 1 starts
    // at index 9 and layer 2 at index 29.
    const std::size_t b = 9 + 20 * static_cast<std::size_t>(i - 1);
    d.nl(i) = static_cast<int>(v.at(b));
    // The order of these pointers is the order of the values in the deck. Swapping two of them
    // would load wrong properties without any error, and a new field means changing the 19 below
    // and the stride of 20 above.
    double* f[] = {&d.akf(i),   &d.ro2(i),       &d.eta(i),      &d.ro1(i),      &d.ro3(i),
                   &d.phi_a(i), &d.phi_layer(i), &d.capa_1_0(i), &d.capa_3_0(i), &d.s3(i),
                   &d.rs1(i),   &d.rs3(i),       &d.coef_b13(i), &d.ak_air(i),   &d.xmu_air(i),
                   &d.ak_s1(i), &d.xmu_s1(i),    &d.ak_s3(i),    &d.xmu_s3(i)};
    for (std::size_t q = 0; q < 19; ++q) *f[q] = v.at(b + 1 + q);
  }
  // The file holds no cell size, so it follows from the domain size and the number of cells in the
  // k direction.
  d.h = d.domain_size / d.ny;
  return d;
}

// Everything the two routines read and write for one run.
struct Setup {
  // The deck is a copy, so a test can change layer values here without affecting the deck it
  // started from. matnum gives each cell the number of its layer.
  rp::InputDeck deck;
  rp::IntCellArray matnum;
  rp::CellArray phiw;
  double omega = 0;
  rp::MaterialCoefficients mc;
  rp::PhaseFractions last;
};

std::unique_ptr<Setup> make_setup(const rp::InputDeck& deck, double case_phiw) {
  auto s = std::make_unique<Setup>();
  s->deck = deck;
  // All cells start in layer 1 with the same water porosity. Tests that need another material or
  // porosity overwrite single cells afterwards.
  s->matnum.fill(1);
  s->phiw.fill(case_phiw);
  // Angular frequency is fixed at this point, so a later change to deck.freq would not reach the
  // routines.
  s->omega = deck.freq * kTwoPi;
  return s;
}

// Water porosity from the case's porosity.frac: one value per line, k outer.
void read_porosity_map(const std::string& case_name, Setup& s) {
  // Overwrites the uniform porosity set by make_setup. The deck must already hold nx and ny,
  // because they decide how many lines are read and where each one goes.
  std::istringstream in(
      rp_test::read_file(rp_test::cases_dir() + "/" + case_name + "/porosity.frac"));
  std::string line;
  for (int k = 1; k <= s.deck.ny; ++k)
    for (int j = 1; j <= s.deck.nx; ++j) {
      // j runs fastest: with nx = 3 the fourth line belongs to cell (1, 2). A failed assertion
      // leaves only this function, not the test that called it.
      ASSERT_TRUE(std::getline(in, line)) << "porosity.frac too short";
      s.phiw(j, k) = std::stod(line);
    }
}

// ---- Console text ------------------------------------------------------------

// The records the two routines write: after the blank record that follows
// the layer-size echo, up to the driver's "computes average density" record.
std::vector<std::string> expected_region(const std::string& case_name) {
  const auto all = rp_test::lines_of(
      rp_test::read_file(rp_test::cases_dir() + "/" + case_name + "/expected_stdout.txt"));
  std::size_t b = 0;
  while (b < all.size() && all[b].rfind("  size of layer 2 (m)", 0) != 0) ++b;
  // Skips the echo record and the blank one after it. If the echo was not found, b was all.size()
  // and now lies beyond the end, which the check below turns into an empty result.
  b += 2;
  // A run that stops early has no driver record, so the region then extends to the end of the
  // output.
  std::size_t e = b;
  while (e < all.size() && all[e] != "   computes average density, ") ++e;
  // Must come before the iterators are formed, since adding an offset beyond the end would be
  // undefined.
  if (b > all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(b),
          all.begin() + static_cast<std::ptrdiff_t>(e)};
}

// Text exactly, numbers to the relative tolerance, line by line.
void expect_same_report(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // A different record count is reported without ending the comparison, so the common records are
  // still checked and the first divergent one is shown.
  EXPECT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < std::min(got.size(), want.size()); ++r) {
    const auto g = rp_test::split_number_tokens(got[r]), w = rp_test::split_number_tokens(want[r]);
    // The text has to agree before the numbers are compared, because g.numbers is indexed by the
    // count of w.numbers. A mismatch ends the comparison at this record.
    ASSERT_EQ(g.skeleton, w.skeleton)
        << "record " << r + 1 << "\n got: " << got[r] << "\nwant: " << want[r];
    for (std::size_t q = 0; q < w.numbers.size(); ++q)
      EXPECT_TRUE(same_number(g.numbers[q], w.numbers[q], kTol))
          << "record " << r + 1 << " item " << q + 1 << "\n got: " << got[r]
          << "\nwant: " << want[r];
  }
}

// Runs both routines; returns the stop status, if any.
std::optional<int> run_both(rp::Out& con, Setup& s) {
  // The order is that of a real run: elastic coefficients first, then mass and friction, both into
  // the same mc. A stop in the first routine leaves the second one uncalled, and what was written
  // to con and mc up to then stays available to the test.
  try {
    rp::e_modulus(con, s.deck, s.matnum, s.phiw, s.omega, s.mc);
    rp::mass_visco_coef(con, s.deck, s.matnum, s.phiw, s.mc, s.last);
  } catch (const rp::Stop& st) {
    return st.status;
  }
  // An empty optional keeps a normal return distinct from a stop, whatever its status.
  return std::nullopt;
}

// ---- Reference cases ending with status 40 ------------------------------------

class ReferenceCase : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceCase, CoefficientsAndReportMatch) {
  const std::string name = GetParam();
  const auto ex = rp_test::expected(name);
  auto s = make_setup(deck_from_json(ex.at("deck")), num(ex.at("case_phiw")));
  // Only model 1 has a porosity map; the other cases keep the uniform case_phiw.
  if (s->deck.model == 1) read_porosity_map(name, *s);

  rp::Out con;
  // Capturing has to start before the routines run, since the report is compared from memory at
  // the end.
  con.capture();
  const auto stop = run_both(con, *s);
  ASSERT_FALSE(stop.has_value()) << "stopped with " << *stop;

  const auto& c11 = ex.at("cell11");
  const rp::MaterialCoefficients& mc = s->mc;
  // Member addresses are paired with their JSON keys, so one loop checks all the coefficients and
  // a failure names the one that differs. Only cell (1, 1) has reference values.
  const std::pair<const char*, const rp::CellArray*> fields[] = {
      {"lambda1", &mc.lambda1}, {"lambda3", &mc.lambda3}, {"mu1", &mc.mu1}, {"mu3", &mc.mu3},
      {"mu13", &mc.mu13},       {"b1", &mc.b1},           {"b2", &mc.b2},   {"m", &mc.m},
      {"d3", &mc.d3},           {"p11", &mc.p11},         {"p12", &mc.p12}, {"p13", &mc.p13},
      {"p22", &mc.p22},         {"p23", &mc.p23},         {"p33", &mc.p33}, {"f11", &mc.f11},
      {"f12", &mc.f12},         {"f22", &mc.f22}};
  for (const auto& [key, arr] : fields)
    EXPECT_TRUE(same_number((*arr)(1, 1), num(c11.at(key)), kTol))
        << key << " got " << (*arr)(1, 1) << " want " << num(c11.at(key));

  const auto& lf = ex.at("last_cell_fractions");
  // These fractions belong to the last cell visited, not to cell (1, 1), so with a porosity map
  // they also depend on the map having been read correctly to its end.
  EXPECT_TRUE(same_number(s->last.s1, num(lf.at("s1")), kTol));
  EXPECT_TRUE(same_number(s->last.s3, num(lf.at("s3")), kTol));
  EXPECT_TRUE(same_number(s->last.phi1, num(lf.at("phi1")), kTol));
  EXPECT_TRUE(same_number(s->last.phi3, num(lf.at("phi3")), kTol));

  expect_same_report(rp_test::lines_of(con.captured()), expected_region(name));
}

TEST_P(ReferenceCase, Cell11IntermediatesMatch) {
  const std::string name = GetParam();
  const auto ex = rp_test::expected(name);
  auto s = make_setup(deck_from_json(ex.at("deck")), num(ex.at("case_phiw")));
  if (s->deck.model == 1) read_porosity_map(name, *s);

  rp::ElasticCell e;
  rp::MassCell m;
  // Calling the per-cell functions directly gives access to intermediate values that the
  // coefficient arrays do not keep, which helps locate an error seen in the test above. Only the
  // elastic part takes the frequency.
  rp::elastic_cell(s->deck, 1, s->phiw(1, 1), s->omega, e);
  rp::mass_cell(s->deck, 1, s->phiw(1, 1), m);
  const std::pair<const char*, double> got[] = {{"phi", s->phiw(1, 1)},
                                                {"phi1", e.fr.phi1},
                                                {"phi3", e.fr.phi3},
                                                {"s1", e.fr.s1},
                                                {"s3", e.fr.s3},
                                                {"s3_prima", e.fr.s3_prima},
                                                {"Sw", e.fr.sw},
                                                {"control", e.fr.control},
                                                {"akm1", e.akm1},
                                                {"xmum1", e.xmum1},
                                                {"akm3", e.akm3},
                                                {"xmum3", e.xmum3},
                                                {"c1", e.c1},
                                                {"c3", e.c3},
                                                {"Kav", e.kav},
                                                {"xmuav", e.xmuav},
                                                {"alfa1", e.alfa1},
                                                {"alfa3", e.alfa3},
                                                {"KG1", e.kg1},
                                                {"KG3", e.kg3},
                                                {"K1", e.k1},
                                                {"K2", e.k2},
                                                {"K3", e.k3},
                                                {"C12", e.c12},
                                                {"C13", e.c13},
                                                {"C23", e.c23},
                                                {"H1", e.h1},
                                                {"H3", e.h3},
                                                {"B1", e.b1},
                                                {"B2", e.b2},
                                                {"B3", e.b3},
                                                {"ro", m.ro},
                                                {"ro_prim", m.ro_prim},
                                                {"tor1", m.tor1},
                                                {"tor3", m.tor3},
                                                {"tor13", m.tor13},
                                                {"tor31", m.tor31},
                                                {"capa_1", m.capa_1},
                                                {"capa_3", m.capa_3},
                                                {"capa", m.capa},
                                                {"coef_b12", m.coef_b12},
                                                {"coef_b23", m.coef_b23},
                                                {"fsum", m.fsum},
                                                {"control1", m.control1},
                                                {"control2", m.control2}};
  const auto& want = ex.at("cell11_intermediate");
  int compared = 0;
  for (const auto& [key, v] : got) {
    // A key absent from the reference is an error, while a key present with a null value is an
    // accepted gap.
    ASSERT_TRUE(want.contains(key)) << key;
    if (want.at(key).is_null()) continue;  // not defined for this model
    ++compared;
    EXPECT_TRUE(same_number(v, num(want.at(key)), kTol))
        << key << " got " << v << " want " << num(want.at(key));
  }
  // The table has 45 entries, so at most two may be null. Without this floor, a reference
  // consisting of nulls would pass with nothing compared.
  EXPECT_GE(compared, 43);
  // The mass-visco fractions are the elastic ones.
  EXPECT_EQ(m.fr.phi1, e.fr.phi1);
  // Exact equality is intended: both functions get the same layer and the same porosity, so their
  // fractions must not differ even by rounding.
  EXPECT_EQ(m.fr.s3, e.fr.s3);
}

// The case name becomes the test name, so it may contain only letters, digits and underscores, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceCase, ::testing::ValuesIn(rp_test::complete_cases()),
                         [](const auto& info) { return info.param; });

// ---- Reference cases that stop -------------------------------------------------

struct StopCase {
  const char* name;
  int status;
};

class ReferenceStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReferenceStop, StatusAndRecords) {
  const StopCase sc = GetParam();
  const auto ex = rp_test::expected(sc.name);
  // Checks the table below against the reference itself, so that a wrong entry there is not taken
  // for a wrong stop.
  ASSERT_EQ(ex.at("status").get<int>(), sc.status);
  // These decks belong to column_sweep: case water porosity 0.28.
  auto s = make_setup(deck_from_file(rp_test::cases_dir() + "/" + sc.name + "/deck"), 0.28);

  rp::Out con;
  con.capture();
  const auto stop = run_both(con, *s);
  // Asserted, not just expected, because the next line dereferences the optional.
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(*stop, sc.status);
  // The records written before the stop must match as well, so a stop raised too early or too late
  // fails even with the right status.
  expect_same_report(rp_test::lines_of(con.captured()), expected_region(sc.name));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceStop,
                         ::testing::Values(StopCase{"fail_12345", 12345},
                                           StopCase{"fail_99999_permafrost", 99999},
                                           StopCase{"fail_45678_no_ice", 45678}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Crafted decks ---------------------------------------------------------------

// One-layer deck of the given reference case, grid nx x ny, layer 2 a copy of
// layer 1.
rp::InputDeck base_deck(const char* case_name, int nx, int ny) {
  rp::InputDeck d = deck_from_json(rp_test::expected(case_name).at("deck"));
  d.nx = nx;
  d.ny = ny;
  // Two layers are declared although the case has one. Layer 2 takes effect only in cells whose
  // matnum a test sets to 2, so it can be altered while the rest of the grid keeps the reference
  // material.
  d.n_layers = 2;
  set_layer(d, 2, rp_test::expected(case_name).at("deck").at("layers").at(0));
  return d;
}

// Folds "no stop" into 0, which is unambiguous here because the stop statuses expected by the
// callers are nonzero.
int stop_status(rp::Out& con, Setup& s) {
  const auto st = run_both(con, s);
  return st ? *st : 0;
}

std::string last_line(const std::string& text) {
  const auto lines = rp_test::lines_of(text);
  // An empty result means either no output at all or a blank last record; callers that care need a
  // second check.
  return lines.empty() ? std::string() : lines.back();
}

TEST(PhaseFractions, IceFractionMustLieStrictlyInsideZeroOne) {
  struct Row {
    double phi_a, phiw;
    bool stops;
  };
  // With key_model 0 the ice fraction is phi_a - phiw and must lie above 0 and below 1: 0.35 -
  // 0.28 = 0.07 passes, while 0.27 - 0.28 = -0.01 stops. Both bounds themselves stop.
  const Row rows[] = {{0.35, 0.35, true},  // no ice
                      {0.27, 0.28, true},  // negative ice
                      {1.5, 0.2, true},    // ice fraction 1.3
                      {1.2, 0.2, true},    // ice fraction exactly 1
                      {0.35, 0.28, false}, {0.9, 0.01, false},
                      {0.35, kNaN, false}};  // NaN fails no test
  for (const Row& r : rows) {
    rp::PhaseFractions f;
    int status = 0;
    try {
      rp::phase_fractions(0, r.phi_a, 0.0, r.phiw, f);
    } catch (const rp::Stop& st) {
      status = st.status;
    }
    // status stays 0 when nothing was thrown, so one comparison covers the rows that stop and
    // those that do not.
    EXPECT_EQ(status, r.stops ? 45678 : 0) << "phi_a " << r.phi_a << " phiw " << r.phiw;
  }
}

TEST(PhaseFractions, ShaleySandSplitsTheMatrix) {
  rp::PhaseFractions f;
  // Water takes 0.2 and the remaining 0.8 is split by the shale proportion 0.25: phi3 = 0.25 * 0.8
  // = 0.2 and phi1 = 0.75 * 0.8 = 0.6, which add up to 1 with the water.
  rp::phase_fractions(1, 0.35, 0.25, 0.2, f);
  EXPECT_EQ(f.s3, 0.25);
  EXPECT_EQ(f.s1, 0.75);
  // Compared exactly, so the expected value is spelled out as a formula: a decimal literal such as
  // 0.2 could differ from the product in its last bit.
  EXPECT_EQ(f.phi3, 0.25 * (1.0 - 0.2));
  EXPECT_EQ(f.phi1, (1.0 - 0.25) * (1.0 - 0.2));
  // The bound is just above the spacing of doubles over 1, about 2.22e-16, so one rounding step is
  // allowed.
  EXPECT_NEAR(f.control, 1.0, 2.3e-16);
  // phi_a plays no part, and a sand without shale never stops.
  rp::phase_fractions(1, -5.0, 0.0, 0.2, f);
  EXPECT_EQ(f.phi3, 0.0);
}

// The stop needs a deviation of at least 1e-15. Near 1 the doubles are 2.2e-16 apart, so 1 + 9e-16
// is stored as 1 + 8.9e-16 and passes, while 1 + 1.2e-15 is stored as 1 + 1.11e-15 and stops. NaN
// passes because comparisons with it are false.
TEST(PhaseFractions, SumCheckStopsAt1e15) {
  const struct {
    double control;
    int status;
  } rows[] = {{1.0, 0},
              {std::nextafter(1.0, 2.0), 0},
              {1.0 + 9e-16, 0},
              {1.0 + 1.2e-15, 555},
              {1.0 - 1.2e-15, 555},
              {0.5, 555},
              {kNaN, 0}};
  for (const auto& r : rows) {
    int status = 0;
    try {
      rp::check_control(r.control);
    } catch (const rp::Stop& st) {
      status = st.status;
    }
    EXPECT_EQ(status, r.status) << std::hexfloat << r.control;
  }
}

// A shale proportion far outside [0, 1] makes (phi1 + phiw) + phi3 lose
// everything to rounding. e_modulus stops before writing anything (the shaley
// model has no fraction report there); mass_visco_coef writes its entry record
// and the fraction block first.
TEST(PhaseFractions, InconsistentSumStopsBothRoutines) {
  auto s = make_setup(base_deck("b_shaley_uniform_20_t", 1, 1), 0.2);
  // Here phi3 is about 2.4e16 and phi1 about -2.4e16. Doubles of that size are 4 apart, so adding
  // the water's 0.2 changes nothing and the sum comes out as 0 instead of 1.
  s->deck.s3(1) = 3e16;
  rp::PhaseFractions f;
  rp::phase_fractions(1, 0.35, 3e16, 0.2, f);
  // Confirms that the chosen value really breaks the sum; otherwise the stops below would be
  // expected for the wrong reason.
  ASSERT_GE(std::fabs(f.control - 1.0), 1e-15);

  rp::Out con;
  con.capture();
  try {
    rp::e_modulus(con, s->deck, s->matnum, s->phiw, s->omega, s->mc);
    FAIL() << "no stop";
  } catch (const rp::Stop& st) {
    EXPECT_EQ(st.status, 555);
  }
  EXPECT_EQ(con.captured(), "");

  try {
    rp::mass_visco_coef(con, s->deck, s->matnum, s->phiw, s->mc, s->last);
    FAIL() << "no stop";
  } catch (const rp::Stop& st) {
    EXPECT_EQ(st.status, 555);
  }
  // The capture was still empty after e_modulus, so all the lines come from mass_visco_coef.
  const auto lines = rp_test::lines_of(con.captured());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], " enters  mass_visco_coef  key_model  1");
  EXPECT_EQ(lines[1], "porosity (water proportion)  =.20000    ");
  // Built with edit_g because the value only has to appear in the ten-character field, not in a
  // form worked out by hand.
  EXPECT_EQ(lines[6], "solid 3 matrix fraction s3   =" + rp::edit_g(3e16, 10, 5));
  EXPECT_EQ(lines[7], "");
}

// The bulk modulus comes back exactly; the shear modulus is mu_m times a
// ratio of two equal terms, evaluated as (mu_m * num) / den, so within one ulp.
TEST(Kt, ZeroConcentrationGivesTheMatrix) {
  const struct {
    double km, mum, ki, mui;
  } rows[] = {
      {3.8e10, 4.4e10, 1e5, 0.0}, {8.58e9, 3.32e9, 1e5, 0.0}, {2.09e10, 6.85e9, 2.25e9, 1e3}};
  for (const auto& r : rows) {
    double k = 0, mu = 0;
    // The arguments are matrix moduli, inclusion moduli and concentration; the last two receive
    // the effective bulk and shear modulus.
    rp::kt(r.km, r.mum, r.ki, r.mui, 0.0, k, mu);
    EXPECT_EQ(k, r.km);
    EXPECT_GE(mu, std::nextafter(r.mum, 0.0));
    EXPECT_LE(mu, std::nextafter(r.mum, 1e300));
  }
}

// When both materials are the same, the concentration must drop out. The tolerance of 1e-15
// relative leaves only a few units in the last place for rounding.
TEST(Kt, InclusionsOfMatrixMaterialChangeNothing) {
  for (double c : {0.1, 0.35, 0.9}) {
    double k = 0, mu = 0;
    rp::kt(8.58e9, 3.32e9, 8.58e9, 3.32e9, c, k, mu);
    EXPECT_NEAR(k, 8.58e9, 8.58e9 * 1e-15) << c;
    EXPECT_NEAR(mu, 3.32e9, 3.32e9 * 1e-15) << c;
  }
}

// Inclusions with almost no stiffness must lower both moduli, and more of them must lower both
// further. No reference numbers are needed, only the order of the results.
TEST(Kt, SoftInclusionsSoftenTheMatrix) {
  double k1 = 0, mu1 = 0, k2 = 0, mu2 = 0;
  rp::kt(3.8e10, 4.4e10, 1e5, 0.0, 0.1, k1, mu1);
  rp::kt(3.8e10, 4.4e10, 1e5, 0.0, 0.3, k2, mu2);
  EXPECT_LT(k1, 3.8e10);
  EXPECT_LT(mu1, 4.4e10);
  EXPECT_LT(k2, k1);
  EXPECT_LT(mu2, mu1);
}

// Cells of both rock models at low and high water porosity.
struct CellRow {
  const char* deck;
  double phiw;
};
const CellRow kCellRows[] = {{"a_permafrost_uniform_20", 0.05},
                             {"a_permafrost_uniform_20", 0.3},
                             {"b_shaley_uniform_20_t", 0.05},
                             {"b_shaley_uniform_20_t", 0.4}};

// The closed forms that the path of partial moduli must reproduce.
TEST(ElasticCell, ConstitutiveCoefficientsMatchTheirClosedForms) {
  // The rows pair each rock model with a low and a high porosity, so that a term which vanishes at
  // one end still shows at the other.
  for (const auto& r : kCellRows) {
    const rp::InputDeck d = base_deck(r.deck, 1, 1);
    rp::ElasticCell c;
    rp::elastic_cell(d, 1, r.phiw, 628.3, c);
    SCOPED_TRACE(std::string(r.deck) + " phiw " + std::to_string(r.phiw));
    // All five tolerances are scaled by kg1, the common size of the moduli, so a small coefficient
    // such as b3 is held to an absolute bound and not to its own magnitude.
    EXPECT_NEAR(c.h1, c.kg1, 1e-14 * c.kg1);
    EXPECT_NEAR(c.h3, c.kg3, 1e-14 * c.kg1);
    EXPECT_NEAR(c.b1, c.kav * c.alfa1, 1e-14 * c.kg1);
    EXPECT_NEAR(c.b2, c.kav * c.alfa3, 1e-14 * c.kg1);
    EXPECT_NEAR(c.b3, c.kav * c.alfa1 * c.alfa3, 1e-14 * c.kg1);
    if (d.key_model == 0) {
      EXPECT_EQ(c.akm1, 1.44e10);
    }
  }
}

// With eta = 0 the averaged fluid shear is exactly 0, so the shear moduli reduce to those of the
// matrix. Two frequencies a million times apart must then give identical results, which is why the
// comparisons are exact.
TEST(ElasticCell, ZeroViscosityRemovesTheFluidShearAndTheFrequency) {
  for (const char* name : {"a_permafrost_uniform_20", "b_shaley_uniform_20_t"}) {
    rp::InputDeck d = base_deck(name, 1, 1);
    d.eta(1) = 0.0;
    rp::ElasticCell lo, hi;
    rp::elastic_cell(d, 1, 0.2, 1.0, lo);
    rp::elastic_cell(d, 1, 0.2, 1e6, hi);
    EXPECT_EQ(lo.xmuav, 0.0) << name;
    EXPECT_EQ(lo.mu1, lo.xmum1) << name;
    EXPECT_EQ(lo.mu3, lo.xmum3) << name;
    EXPECT_EQ(lo.mu13, 0.0) << name;
    EXPECT_EQ(lo.lambda1, hi.lambda1) << name;
    EXPECT_EQ(lo.lambda3, hi.lambda3) << name;
    EXPECT_EQ(lo.d3, hi.d3) << name;
    // A NaN viscosity fails the test eta > 0 the same way.
    d.eta(1) = kNaN;
    rp::ElasticCell n;
    rp::elastic_cell(d, 1, 0.2, 1.0, n);
    EXPECT_EQ(n.xmuav, 0.0) << name;
    EXPECT_EQ(n.mu1, lo.mu1) << name;
  }
}

// A viscous fluid brings the frequency into the shear moduli, and through them into lambda1. The
// coupling terms b1 and b2 and the modulus kav involve no shear and must stay bit for bit the
// same.
TEST(ElasticCell, ViscosityMakesShearDependOnFrequencyOnly) {
  const rp::InputDeck d = base_deck("b_shaley_uniform_20_t", 1, 1);
  rp::ElasticCell lo, hi;
  rp::elastic_cell(d, 1, 0.2, 10.0, lo);
  rp::elastic_cell(d, 1, 0.2, 1e4, hi);
  EXPECT_NE(lo.mu1, hi.mu1);
  EXPECT_NE(lo.mu3, hi.mu3);
  EXPECT_NE(lo.mu13, hi.mu13);
  EXPECT_NE(lo.lambda1, hi.lambda1);
  EXPECT_EQ(lo.b1, hi.b1);
  EXPECT_EQ(lo.b2, hi.b2);
  EXPECT_EQ(lo.kav, hi.kav);
}

// Layer 2 has a solid-1 shear modulus above its bulk modulus: lambda1 < 0.
// Away from cell (1, 1) that gives a warning per cell, in visiting order, and
// the negative value is kept.
TEST(EModulus, NegativeLambda1AwayFromCell11OnlyWarns) {
  auto s = make_setup(base_deck("b_shaley_uniform_20_t", 2, 2), 0.2);
  s->deck.xmu_s1(2) = 1.2e11;
  s->matnum(2, 1) = 2;
  s->matnum(1, 2) = 2;
  rp::ElasticCell bad;
  // The single-cell function supplies the expected value, and the assertion makes sure that the
  // altered layer really produces the negative lambda1.
  rp::elastic_cell(s->deck, 2, 0.2, s->omega, bad);
  ASSERT_LT(bad.lambda1, 0.0);

  rp::Out con;
  con.capture();
  rp::e_modulus(con, s->deck, s->matnum, s->phiw, s->omega, s->mc);
  auto lines = rp_test::lines_of(con.captured());
  ASSERT_GE(lines.size(), 2u);
  rp::Out want;
  want.capture();
  // Cell (1, 2) is reported before (2, 1), so e_modulus runs through k within each j, the opposite
  // of the order in the porosity file. Exchanging its loops would change the report.
  want.rec(" neg. lambda1 j,k   ", 1, 2, bad.lambda1);
  want.rec(" neg. lambda1 j,k   ", 2, 1, bad.lambda1);
  EXPECT_EQ(lines[lines.size() - 2] + "\n" + lines.back() + "\n", want.captured());
  EXPECT_EQ(s->mc.lambda1(2, 1), bad.lambda1);
  EXPECT_EQ(s->mc.lambda1(1, 2), bad.lambda1);
  // Cell (2, 2) kept layer 1 and shows that the change to layer 2 did not spread.
  EXPECT_GT(s->mc.lambda1(2, 2), 0.0);
}

// Stops of the elastic routine reached with crafted layer values.
TEST(EModulus, StopsOnNegativeLambda3AtCell11AndOnIndefiniteStrainEnergy) {
  {  // solid 3 with shear modulus far above its bulk modulus: lambda3 < 0, lambda1 > 0
    auto s = make_setup(base_deck("b_shaley_uniform_20_t", 2, 2), 0.2);
    s->deck.xmu_s3(1) = 1e12;
    rp::Out con;
    con.capture();
    EXPECT_EQ(stop_status(con, *s), 12346);
    // The report ends with a blank record. The search for the mu13 record below shows that this is
    // not simply an empty capture.
    EXPECT_EQ(last_line(con.captured()), "");
    EXPECT_EQ(con.captured().find("neg. lambda1"), std::string::npos);
    EXPECT_NE(con.captured().find("mu13(GPA)          ="), std::string::npos);
  }
  {  // strongly negative solid-1 shear in cell (2, 1): lambda1 + 2 mu1 < 0
    auto s = make_setup(base_deck("b_shaley_uniform_20_t", 2, 2), 0.2);
    // Only cell (2, 1) uses this layer, so cell (1, 1) passes its own sign checks and the stop
    // comes from the energy test.
    s->deck.xmu_s1(2) = -1e12;
    s->matnum(2, 1) = 2;
    rp::Out con;
    con.capture();
    EXPECT_EQ(stop_status(con, *s), 45687);
    EXPECT_EQ(last_line(con.captured()), " j,k, strain energy not positive definite  2 1");
    rp::ElasticCell c;
    rp::elastic_cell(s->deck, 2, 0.2, s->omega, c);
    // The coefficients are stored before the energy test, so after the stop the arrays still hold
    // the values that failed.
    EXPECT_EQ(s->mc.lambda1(2, 1), c.lambda1);  // stored before the test
    EXPECT_EQ(s->mc.d3(2, 1), c.d3);
  }
  {  // slightly negative solid-1 shear in cell (1, 2): mu1 mu3 < 0 only
    auto s = make_setup(base_deck("b_shaley_uniform_20_t", 2, 2), 0.2);
    // A thousand times smaller than in the block above: lambda1 + 2 mu1 stays positive and the
    // first energy condition holds. Only the product mu1 mu3 turns negative, which has its own
    // status and a slightly different message.
    s->deck.xmu_s1(2) = -1e9;
    s->matnum(1, 2) = 2;
    rp::Out con;
    con.capture();
    EXPECT_EQ(stop_status(con, *s), 45688);
    EXPECT_EQ(last_line(con.captured()), "  j,k,strain energy not positive definite 1 2");
  }
}

TEST(EModulus, NaNPorosityPassesEveryTest) {
  auto s = make_setup(base_deck("a_permafrost_uniform_20", 1, 2), 0.28);
  // The sign and range checks compare with < or >=, which are false for NaN. The cell is therefore
  // neither warned about nor stopped, and NaN reaches the results. Rewriting a check in negated
  // form would turn this into a stop.
  s->phiw(1, 2) = kNaN;
  rp::Out con;
  con.capture();
  EXPECT_EQ(stop_status(con, *s), 0);
  EXPECT_TRUE(std::isnan(s->mc.lambda1(1, 2)));
  EXPECT_TRUE(std::isnan(s->mc.p11(1, 2)));
  EXPECT_TRUE(std::isnan(s->mc.f22(1, 2)));
  // Cell (1, 2) is the last of the 1 x 2 grid, so its fractions are the ones handed back.
  EXPECT_TRUE(std::isnan(s->last.phi3));
  EXPECT_EQ(con.captured().find("neg. lambda1"), std::string::npos);
  EXPECT_EQ(con.captured().find("not positive definite"), std::string::npos);
}

TEST(MassCell, MassCoefficientsAddUpToTheBulkDensity) {
  for (const auto& r : kCellRows) {
    const rp::InputDeck d = base_deck(r.deck, 1, 1);
    rp::MassCell c;
    rp::mass_cell(d, 1, r.phiw, c);
    // Bulk density is each phase's density weighted with its volume fraction. In the sum below p13
    // counts twice, since it couples the two solids in both directions.
    const double rho = d.ro1(1) * c.fr.phi1 + d.ro2(1) * r.phiw + d.ro3(1) * c.fr.phi3;
    EXPECT_NEAR(c.p11 + 2.0 * c.p13 + c.p33, rho, 1e-12 * rho) << r.deck << " " << r.phiw;
  }
}

// Exchanging the two solids (s3 0.25 <-> 0.75, exact in binary, and their
// densities) exchanges p11 with p33 and p12 with p23.
TEST(MassCell, ShaleySandIsSymmetricInTheTwoSolids) {
  rp::InputDeck d = base_deck("b_shaley_uniform_20_t", 1, 1);
  d.s3(1) = 0.25;
  d.s3(2) = 0.75;
  // base_deck made layer 2 a copy of layer 1, so after these lines the layers differ only by the
  // exchange of the two solids.
  d.ro1(2) = d.ro3(1);
  d.ro3(2) = d.ro1(1);
  rp::MassCell a, b;
  rp::mass_cell(d, 1, 0.2, a);
  rp::mass_cell(d, 2, 0.2, b);
  // If the two solids had equal coefficients, the comparisons below would hold even without an
  // exchange.
  ASSERT_NE(a.p11, a.p33);
  EXPECT_NEAR(b.p11, a.p33, 1e-13 * a.p11);
  EXPECT_NEAR(b.p33, a.p11, 1e-13 * a.p11);
  EXPECT_NEAR(b.p12, a.p23, 1e-13 * a.p22);
  EXPECT_NEAR(b.p23, a.p12, 1e-13 * a.p22);
  EXPECT_NEAR(b.p13, a.p13, 1e-13 * a.p11);
  EXPECT_NEAR(b.p22, a.p22, 1e-13 * a.p22);
}

TEST(MassCell, PermafrostHasNoDirectSolidCoupling) {
  const rp::InputDeck d = base_deck("a_permafrost_uniform_20", 1, 1);
  rp::MassCell c;
  rp::mass_cell(d, 1, 0.28, c);
  // Exactly 1, with no tolerance: in this model the two values are not computed from the
  // fractions.
  EXPECT_EQ(c.tor13, 1.0);
  EXPECT_EQ(c.tor31, 1.0);
}

TEST(MassCell, ZeroViscosityLeavesOnlySolidFriction) {
  for (const char* name : {"a_permafrost_uniform_20", "b_shaley_uniform_20_t"}) {
    rp::InputDeck d = base_deck(name, 1, 1);
    d.eta(1) = 0.0;
    rp::MassCell c;
    rp::mass_cell(d, 1, 0.2, c);
    EXPECT_EQ(c.coef_b12, 0.0) << name;
    EXPECT_EQ(c.coef_b23, 0.0) << name;
    EXPECT_EQ(c.f22, 0.0) << name;
    EXPECT_EQ(c.f12, 0.0) << name;
    // Without viscosity the friction between water and solids vanishes, and f11 keeps only the
    // solid-solid coefficient, taken from the deck unchanged and counted twice.
    EXPECT_EQ(c.f11, 2.0 * d.coef_b13(1)) << name;
  }
}

// control2 - control1 = coef_b13 f22: a moderately negative coef_b13 keeps
// control1 positive and makes control2 negative.
TEST(MassViscoCoef, NegativeControl2StopsAfterItsRecord) {
  auto s = make_setup(base_deck("a_permafrost_uniform_20", 1, 1), 0.28);
  s->deck.coef_b13(1) = -2.0e7;
  rp::MassCell c;
  rp::mass_cell(s->deck, 1, 0.28, c);
  // control1 has to pass, because a stop on it would come first and the case would not reach
  // control2.
  ASSERT_GE(c.control1, 0.0);
  ASSERT_LT(c.control2, 0.0);
  rp::Out con;
  con.capture();
  EXPECT_EQ(stop_status(con, *s), 99998);
  const auto lines = rp_test::lines_of(con.captured());
  ASSERT_GE(lines.size(), 6u);
  // The friction block's heading is sixth from the end, which places the stop directly after the
  // control2 record and not further into the report.
  EXPECT_EQ(lines[lines.size() - 6], " Coef. de friccion ");
  rp::Out want;
  want.capture();
  want.rec("control2 (must be  positive)  =", c.control2);
  EXPECT_EQ(lines.back() + "\n", want.captured());
}

// Cells other than (1, 1) are not tested for the friction controls; the last
// cell's fractions are handed back.
TEST(MassViscoCoef, OnlyCell11ChecksFrictionAndLastCellFractionsAreReturned) {
  auto s = make_setup(base_deck("a_permafrost_uniform_20", 3, 2), 0.28);
  s->deck.coef_b13(2) = -6.24611e7;
  // The ice fraction of layer 2 is 0.4 - 0.28 = 0.12. A different phi_a lets the returned
  // fractions be told from those of layer 1.
  s->deck.phi_a(2) = 0.4;
  s->matnum(2, 2) = 2;
  s->matnum(3, 2) = 2;
  rp::MassCell c;
  rp::mass_cell(s->deck, 2, 0.28, c);
  // In cell (1, 1) this value would stop the run. Here layer 2 is used only in cells (2, 2) and
  // (3, 2), so the run must finish.
  ASSERT_LT(c.control1, 0.0);
  rp::Out con;
  con.capture();
  EXPECT_EQ(stop_status(con, *s), 0);
  EXPECT_EQ(s->last.phi1, c.fr.phi1);
  EXPECT_EQ(s->last.phi3, c.fr.phi3);
  EXPECT_EQ(s->last.s1, c.fr.s1);
  EXPECT_EQ(s->last.s3, c.fr.s3);
  // The last cell's coefficients must be stored in full although its friction control is negative.
  EXPECT_EQ(s->mc.f11(3, 2), c.f11);
  EXPECT_EQ(s->mc.p22(2, 2), c.p22);
}

TEST(MassViscoCoef, EmptyGridWritesOnlyTheEntryRecord) {
  // With nx = 0 there is no cell (1, 1) to report on, so the entry record, written before the
  // loops, is the whole output. mass_visco_coef is called directly to keep e_modulus records out
  // of the capture.
  auto s = make_setup(base_deck("b_shaley_uniform_20_t", 0, 3), 0.2);
  rp::Out con;
  con.capture();
  rp::mass_visco_coef(con, s->deck, s->matnum, s->phiw, s->mc, s->last);
  EXPECT_EQ(con.captured(), " enters  mass_visco_coef  key_model  1\n");
}

}  // namespace
