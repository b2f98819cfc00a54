// Input deck, layered-layout report, material map and water-porosity field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/stop.hpp"
#include "driver/input.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"

namespace {

using rp_test::cases_dir;
using rp_test::read_file;

// Result of one read_deck call. status and message keep their defaults unless a Stop is caught,
// while console is filled in both cases.
struct Outcome {
  int status = 0;  // 0: returned normally
  std::string message;
  std::string console;
};

// Runs readata on an in-memory deck and turns a Stop into plain fields, so that a test can check
// the error and the echo printed before it. Any other exception passes through. The caller owns d,
// so values set beforehand stay visible unless readata overwrites them.
Outcome read_deck(const std::string& text, rp::InputDeck& d) {
  std::istringstream s(text);
  rp::LineReader in(s, "standard input");
  rp::Out con;
  con.capture();
  Outcome o;
  try {
    rp::readata(in, con, d);
  } catch (const rp::Stop& st) {
    o.status = st.status;
    o.message = st.message;
  }
  // Taken after the try block so that the partial echo of a stopped read is kept too.
  o.console = con.captured();
  return o;
}

using rp_test::lines_of;

TEST(Deck, EchoMatchesTheReferenceReport) {
  for (const std::string name :
       {"a_permafrost_uniform_20", "two_layer_permafrost_10x12", "b_shaley_uniform_20_t"}) {
    rp::InputDeck d;
    const Outcome o = read_deck(read_file(cases_dir() + "/" + name + "/deck"), d);
    ASSERT_EQ(o.status, 0) << name << ": " << o.message;
    const auto got = lines_of(o.console);
    const auto want = lines_of(read_file(cases_dir() + "/" + name + "/expected_stdout.txt"));
    // The reference report goes on after the echo, so got need only be a leading part of want.
    // This also keeps want[i] in range.
    ASSERT_LE(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << name << " line " << i + 1;
    // rfind with position 0 matches only at the start of the line, so this checks a prefix: the
    // echo must end with the mesh size.
    EXPECT_EQ(got.back().rfind("  mesh size h ", 0), 0u);
    const auto exp = rp_test::expected(name);
    EXPECT_EQ(d.h, exp["h"].get<double>());
    EXPECT_EQ(d.n_layers, exp["deck"]["n_layers"].get<int>());
    // The JSON layers count from 0 and the deck arrays from 1, so layers[0] pairs with akf(1).
    const auto& layer1 = exp["deck"]["layers"][0];
    EXPECT_EQ(d.akf(1), layer1["akf"].get<double>());
    EXPECT_EQ(d.xmu_s3(1), layer1["xmu_s3"].get<double>());
  }
}

TEST(Deck, OneLayerDeckHasNoSecondThickness) {
  rp::InputDeck d;
  // A marker value: the 0 expected below can then come only from readata, not from a default.
  d.nl(2) = 77;
  ASSERT_EQ(read_deck(read_file(cases_dir() + "/a_permafrost_uniform_20/deck"), d).status, 0);
  EXPECT_EQ(d.nl(2), 0);
}

TEST(Deck, PermafrostLayerWithoutIceStopsWith11) {
  rp::InputDeck d;
  const Outcome o = read_deck(read_file(cases_dir() + "/fail_11_equal/deck"), d);
  EXPECT_EQ(o.status, 11);
  // Compares the whole console, not a leading part, because the run ends inside the deck reader.
  EXPECT_EQ(o.console, read_file(cases_dir() + "/fail_11_equal/expected_stdout.txt"));
}

TEST(Deck, ShortDeckIsAnInputErrorAfterTheFirstEcho) {
  rp::InputDeck d;
  const Outcome o = read_deck(read_file(cases_dir() + "/input_short_deck/deck"), d);
  EXPECT_EQ(o.status, rp::kInputErrorStatus);
  EXPECT_EQ(o.console, read_file(cases_dir() + "/input_short_deck/expected_stdout.txt"));
  EXPECT_NE(o.message.find("standard input"), std::string::npos) << o.message;
  EXPECT_NE(o.message.find("end of the file"), std::string::npos) << o.message;
}

// A deck with one line replaced (1-based line number).
std::string with_line(std::string deck, int line, const std::string& text) {
  auto v = lines_of(deck);
  v[static_cast<std::size_t>(line - 1)] = text;
  std::string out;
  for (auto& l : v) out += l + "\n";
  return out;
}

TEST(Deck, ValuesBeyondTheArraysAreRejectedAfterTheEcho) {
  const std::string base = read_file(cases_dir() + "/a_permafrost_uniform_20/deck");
  struct Bad {
    int line;
    const char* text;
    const char* field;
  };
  // Each row spoils one line of a valid deck, so the error can come only from that field. The last
  // value is larger than a 32-bit integer can hold.
  const Bad bad[] = {
      {5, "0", "nx"},       {5, "-61", "nx"},          {6, "-3", "ny"},
      {6, "0", "ny"},       {7, "    2", "key_model"}, {8, "   -1", "model"},
      {9, "3", "n_layers"}, {9, "0", "n_layers"},      {10, "0", "nl(1)"},
      {10, "-5", "nl(1)"},  {5, "99999999999", "nx"},
  };
  for (const auto& b : bad) {
    rp::InputDeck d;
    const Outcome o = read_deck(with_line(base, b.line, b.text), d);
    EXPECT_EQ(o.status, rp::kInputErrorStatus) << b.field << " = " << b.text;
    EXPECT_NE(o.message.find(std::string("field ") + b.field), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("line " + std::to_string(b.line)), std::string::npos) << o.message;
  }
  // The echo of the nine run values comes before the range check.
  rp::InputDeck d;
  const Outcome o = read_deck(with_line(base, 5, "0"), d);
  EXPECT_EQ(lines_of(o.console).size(), 9u);
}

TEST(Deck, UnreadableValuesNameTheField) {
  const std::string base = read_file(cases_dir() + "/a_permafrost_uniform_20/deck");
  rp::InputDeck d;
  // A valid number with a stray letter behind it: accepting the leading 2.25e9 would miss the
  // error.
  Outcome o = read_deck(with_line(base, 11, "2.25e9x"), d);
  EXPECT_EQ(o.status, rp::kInputErrorStatus);
  EXPECT_NE(o.message.find("akf(1)"), std::string::npos) << o.message;
  EXPECT_NE(o.message.find("line 11"), std::string::npos) << o.message;
  // A fraction in an integer field must be refused, not cut to 1.
  o = read_deck(with_line(base, 3, "1.5"), d);
  EXPECT_NE(o.message.find("n_freq"), std::string::npos) << o.message;
  // With no lines at all, the error must name the first value the reader asks for.
  o = read_deck("", d);
  EXPECT_EQ(o.status, rp::kInputErrorStatus);
  EXPECT_NE(o.message.find("freq"), std::string::npos) << o.message;
}

TEST(Deck, ImpliedDecimalsAndTheIceCheckUseTheDeckValue) {
  // phi_layer written without a decimal point reads 3e-10, below phi_a: no stop.
  const std::string base = read_file(cases_dir() + "/a_permafrost_uniform_20/deck");
  rp::InputDeck d;
  const Outcome o = read_deck(with_line(base, 17, "3"), d);
  EXPECT_EQ(o.status, 0) << o.message;
  // Ten implied decimals turn 3 into 3 / 10^10. The comparison is exact, so even a last-bit
  // rounding difference would fail.
  EXPECT_EQ(d.phi_layer(1), 3e-10);
}

TEST(MaterialMap, LayoutReportAndMapFiles) {
  rp::InputDeck d;
  ASSERT_EQ(read_deck(read_file(cases_dir() + "/two_layer_permafrost_10x12/deck"), d).status, 0);
  rp::Out con, file, gnu;
  con.capture();
  file.capture();
  gnu.capture();
  rp::IntCellArray matnum;
  rp::write_material_map(con, d, matnum, file, gnu);
  // The report as the reference prints it, right after the deck echo.
  const auto want =
      lines_of(read_file(cases_dir() + "/two_layer_permafrost_10x12/expected_stdout.txt"));
  const auto got = lines_of(con.captured());
  std::size_t start = 0;
  while (start < want.size() && want[start].rfind(" nl(1), nl(2)", 0) != 0) ++start;
  // Keeps want[start + i] in range. If the heading was not found, start equals want.size() and the
  // test ends here as well.
  ASSERT_LT(start + got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[start + i]) << i;
  EXPECT_EQ(read_file(cases_dir() + "/two_layer_permafrost_10x12/expected_files/matnum_p33_gnu"),
            gnu.captured());
  EXPECT_EQ(read_file(cases_dir() + "/two_layer_permafrost_10x12/expected_files/matnum_p33"),
            file.captured());
}

// The grid is 3 by 2, not square, so that swapping j and k would change the records.
TEST(MaterialMap, SmallGridRecordOrder) {
  rp::InputDeck d;
  d.nx = 3;
  d.ny = 2;
  d.n_layers = 1;
  d.nl(1) = 1;
  d.h = 0.5;
  rp::Out con, file, gnu;
  con.capture();
  file.capture();
  gnu.capture();
  rp::IntCellArray matnum;
  rp::write_material_map(con, d, matnum, file, gnu);
  // Each record is j, k, material, with j running fastest: 3 1 is followed by 1 2.
  EXPECT_EQ(gnu.captured(), " 1 1 1\n 2 1 1\n 3 1 1\n 1 2 1\n 2 2 1\n 3 2 1\n");
  EXPECT_EQ(file.captured(), " 1\n 1\n 1\n 1\n 1\n 1\n");
}

// Map files in a folder of their own, read from there.
class PorosityField : public ::testing::Test {
 protected:
  // The process id and the test name keep tests running at the same time out of each other's
  // folders.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("rp_por_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a map
  // is read.
  void write(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // The kind also decides the file name looked for: porosity.frac for column,
  // phiw_binary_patchy.dat for triplet.
  rp::MapFile map_file(rp::MapReader kind) const { return rp::MapFile(kind, dir_.string()); }
  std::filesystem::path dir_;
};

TEST_F(PorosityField, LayeredFieldPutsLayerOneInTheLowerHalf) {
  // The split is the integer ny / 2. With ny = 5, rows 1 and 2 get 0.1 and rows 3 to 5 get 0.3;
  // with ny = 1 the only row gets 0.3.
  for (int ny : {1, 4, 5}) {
    rp::PerLayer<double> phi;
    phi(1) = 0.1;
    phi(2) = 0.3;
    rp::CellArray phiw;
    rp::MapFile map = map_file(rp::MapReader::column);
    // The 0 selects the layered field, which must work although the folder holds no map file; the
    // map tests pass 1.
    rp::porosity(2, ny, phi, 0, phiw, map);
    for (int k = 1; k <= ny; ++k)
      for (int j = 1; j <= 2; ++j) EXPECT_EQ(phiw(j, k), k <= ny / 2 ? 0.1 : 0.3) << ny << " " << k;
  }
}

TEST_F(PorosityField, ColumnFileFillsCellsInRecordOrder) {
  // 25 has no decimal point and reads as 25e-4, with four implied decimals, while .3 keeps its own
  // point. Text after the number is ignored.
  write("porosity.frac", "  0.1000E+00\n25\n  .3\n  0.4E+00    trailing\n");
  rp::PerLayer<double> phi;
  rp::CellArray phiw;
  rp::MapFile map = map_file(rp::MapReader::column);
  rp::porosity(2, 2, phi, 1, phiw, map);
  EXPECT_EQ(phiw(1, 1), 0.1);
  EXPECT_EQ(phiw(2, 1), 25e-4);
  EXPECT_EQ(phiw(1, 2), 0.3);
  EXPECT_EQ(phiw(2, 2), 0.4);
}

TEST_F(PorosityField, TripletFileIgnoresTheIntegers) {
  // The integers 9 9 lie outside the 2 by 2 grid, so using them as indices would misplace the
  // value. The blank line must not count as a record.
  write("phiw_binary_patchy.dat", "9 9 0.1\n1,1, 0.2\n\n5 7 0.3 extra\n2 2 4e-1\n");
  rp::PerLayer<double> phi;
  rp::CellArray phiw;
  rp::MapFile map = map_file(rp::MapReader::triplet);
  rp::porosity(2, 2, phi, 1, phiw, map);
  EXPECT_EQ(phiw(1, 1), 0.1);
  EXPECT_EQ(phiw(2, 1), 0.2);
  EXPECT_EQ(phiw(1, 2), 0.3);
  EXPECT_EQ(phiw(2, 2), 0.4);
}

TEST_F(PorosityField, MissingShortOrBadMapFileIsAnInputError) {
  struct Case {
    rp::MapReader kind;
    const char* file;
    const char* text;  // nullptr: no file
    const char* expect;
  };
  const Case cases[] = {
      {rp::MapReader::column, "porosity.frac", nullptr, "porosity.frac"},
      {rp::MapReader::triplet, "phiw_binary_patchy.dat", nullptr, "phiw_binary_patchy.dat"},
      {rp::MapReader::column, "porosity.frac", "0.1\n0.2\n0.3\n", "line 4"},
      {rp::MapReader::column, "porosity.frac", "0.1\n0.2\nxyz\n0.4\n", "line 3"},
      {rp::MapReader::triplet, "phiw_binary_patchy.dat", "1 1 0.1\n2 1\n", "line 2"},
  };
  for (const auto& c : cases) {
    // The rows share one folder, so a file left by an earlier row could hide the missing-file
    // case. Removing a file that does not exist is no error.
    std::filesystem::remove(dir_ / c.file);
    if (c.text) write(c.file, c.text);
    rp::PerLayer<double> phi;
    rp::CellArray phiw;
    rp::MapFile map = map_file(c.kind);
    try {
      rp::porosity(2, 2, phi, 1, phiw, map);
      // Reached only when porosity returns normally. This failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << "no error for " << c.expect;
    } catch (const rp::Stop& s) {
      EXPECT_EQ(s.status, rp::kInputErrorStatus);
      EXPECT_NE(s.message.find(c.expect), std::string::npos) << s.message;
      EXPECT_NE(s.message.find(c.file), std::string::npos) << s.message;
    }
  }
}

}  // namespace
