// What a run tells about itself: a folder of --dir keeps the deck and the
// summary of its run; the summary keeps every warning printed and the deck
// values as read; the band label of fort.54 and fort.18 is a number for every
// deck that runs; the documentation is installed beside the programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/folders.hpp"
#include "support/program_runs.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using rp_test::joined;
using rp_test::lines_of;
using rp_test::read_file;

namespace {

std::string case_deck(const std::string& name) {
  return read_file(rp_test::cases_dir() + "/" + name + "/deck");
}

// The deck with lines (1-based) replaced.
std::string edited(const std::string& deck, const std::vector<std::pair<int, std::string>>& e) {
  auto v = lines_of(deck);
  for (const auto& [line, text] : e) v.at(static_cast<std::size_t>(line - 1)) = text;
  return joined(v);
}

using Outcome = rp_test::ProgramOutcome;

class Record : public rp_test::ProgramTest {};

// ---- the folder of --dir ---------------------------------------------------------------

TEST_F(Record, ADirFolderKeepsTheDeckAndTheSummaryOfItsRun) {
  // A deck file with notes after its last value.
  const std::string deck = case_deck("f_3x3_shaley") + "notes: a run for the record\n";
  std::ofstream(root_ / "my.deck") << deck;
  struct Case {
    const char* name;
    std::string args, input;  // input empty: the deck through a pipe
    std::string deck_kept;    // the folder's deck
  };
  const std::string read_part = case_deck("f_3x3_shaley");  // what the reader consumes
  const std::vector<Case> cases = {
      {"--deck FILE", "--deck my.deck --dir runs/a", "< /dev/null", deck},
      {"deck file on standard input", "--dir runs/b", "< my.deck", deck},
      {"deck through a pipe", "--dir runs/c", "", read_part},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.args.substr(c.args.find("runs/"));
    const std::string prog = rp_test::program_path("column_sweep");
    const std::string cmd = "cd '" + root_.string() + "' && " +
                            (c.input.empty() ? "cat my.deck | '" + prog + "' " + c.args
                                             : "'" + prog + "' " + c.args + " " + c.input) +
                            " > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 40);
    const fs::path d = root_ / dir;
    EXPECT_EQ(read_file((d / "deck").string()), c.deck_kept);
    const json s = json::parse(read_file((d / "summary.json").string()));
    EXPECT_EQ(s["status"], 40);
    EXPECT_EQ(s["deck"]["nx"], 3);
    // The checksum is that of the bytes the run read.
    EXPECT_EQ(s["inputs"]["deck"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_FALSE(fs::exists(d / ".rocklab-partial"));
  }
  EXPECT_EQ(
      json::parse(read_file((root_ / "runs/a/summary.json").string()))["inputs"]["deck"]["sha256"],
      json::parse(read_file((root_ / "runs/c/summary.json").string()))["inputs"]["deck"]["sha256"]);

  // --summary elsewhere: no summary.json in the folder, and none of an
  // earlier run left there.
  ASSERT_TRUE(fs::exists(root_ / "runs/a/summary.json"));
  Outcome r = run(root_, "column_sweep", "--deck my.deck --dir runs/a --summary elsewhere.json");
  EXPECT_EQ(r.exit_code, 40) << r.err;
  EXPECT_FALSE(fs::exists(root_ / "runs/a/summary.json"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere.json"));
  EXPECT_EQ(read_file((root_ / "runs/a/deck").string()), deck);
  // --summary naming the folder's summary.json is the folder's own.
  r = run(root_, "column_sweep", "--deck my.deck --dir runs/a --summary runs/a/summary.json");
  EXPECT_EQ(r.exit_code, 40) << r.err;
  EXPECT_EQ(json::parse(read_file((root_ / "runs/a/summary.json").string()))["status"], 40);

  // The deck in the folder itself, read from there: kept byte for byte.
  r = run(root_ / "runs/a", "column_sweep", "--deck deck --dir .");
  EXPECT_EQ(r.exit_code, 40) << r.err;
  EXPECT_EQ(read_file((root_ / "runs/a/deck").string()), deck);

  // An input error leaves the folder as it was, deck and summary included.
  const rp_test::Snapshot before = rp_test::snapshot(root_ / "runs/a");
  std::ofstream(root_ / "bad.deck") << "not a deck\n";
  r = run(root_, "column_sweep", "--deck bad.deck --dir runs/a");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(rp_test::changed(before, rp_test::snapshot(root_ / "runs/a")), "");

  // A run without options writes neither: a deck file of that name is the
  // user's and stays as it is.
  const fs::path plain = root_ / "plain";
  fs::create_directories(plain);
  std::ofstream(plain / "deck") << deck;
  r = run(plain, "column_sweep", "", "< deck");
  EXPECT_EQ(r.exit_code, 40);
  EXPECT_EQ(read_file((plain / "deck").string()), deck);
  EXPECT_FALSE(fs::exists(plain / "summary.json"));
}

// ---- the summary ------------------------------------------------------------------------

// The summary's deck is the deck as read: phi_layer is the deck's value, not
// the case water porosity the program puts in its place.
TEST_F(Record, TheSummaryDeckIsTheDeckAsRead) {
  const std::string deck = case_deck("f_3x3_shaley");  // phi_layer 0.25 on line 17
  ASSERT_EQ(lines_of(deck).at(16), "0.25");
  for (const auto& [program, phiw] : {std::pair{"column_sweep", 0.28}, {"triplet_sweep", 0.2}}) {
    SCOPED_TRACE(program);
    const fs::path d = root_ / program;
    const Outcome r =
        run(d, program, "--summary s.json", "< '" + rp_test::cases_dir() + "/f_3x3_shaley/deck'");
    ASSERT_EQ(r.exit_code, 40) << r.err;
    const json s = json::parse(read_file((d / "s.json").string()));
    EXPECT_EQ(s["deck"]["layers"][0]["phi_layer"].get<double>(), 0.25);
    EXPECT_EQ(s["case"]["phiw"].get<double>(), phiw);
  }
}

// Every warning printed is in the summary as file, line, field and text, in
// the order printed, for warnings of the deck and of both map readers.
TEST_F(Record, EveryWarningPrintedIsKeptInTheSummary) {
  const std::string shaley = case_deck("f_3x3_shaley");
  const std::string map_deck = edited(shaley, {{8, "    1"}});
  std::string column_blank = "\n", triplets;
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j) {
      column_blank += "        1500\n";  // no decimal point
      triplets += std::to_string(k) + " " + std::to_string(j) + " 0.25\n";
    }
  struct Case {
    const char* name;
    const char* program;
    std::string deck;
    std::string map_name, map;
    std::size_t warnings;  // printed
  };
  const std::vector<Case> cases = {
      {"GPa and g/cm3 values",
       "column_sweep",
       edited(shaley, {{11, "2.25"}, {12, "1.0"}, {14, "2650"}}),
       {},
       {},
       4},
      {"a map without decimal points, cut at three warnings of one field", "column_sweep_b",
       edited(map_deck, {{1, "1.0e12"}}), "porosity.frac", column_blank, 4},
      {"triplets naming other cells, and more records than cells", "triplet_sweep", map_deck,
       "phiw_binary_patchy.dat", triplets + "1 1 0.3\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = root_ / c.program;
    fs::remove_all(d);
    fs::create_directories(d);
    std::ofstream(d / "in.deck") << c.deck;
    if (!c.map.empty()) std::ofstream(d / c.map_name) << c.map;
    const Outcome r = run(d, c.program, "--deck in.deck --summary s.json");
    const json s = json::parse(read_file((d / "s.json").string()));
    std::vector<std::string> printed;
    for (const auto& l : lines_of(r.err))
      if (l.rfind("warning in ", 0) == 0) printed.push_back(l);
    EXPECT_EQ(printed.size(), c.warnings) << r.err;
    ASSERT_EQ(s["warnings"].size(), printed.size()) << s["warnings"].dump(1);
    for (std::size_t i = 0; i < printed.size(); ++i) {
      const json& w = s["warnings"][i];
      EXPECT_EQ("warning in " + w["file"].get<std::string>() + ", line " +
                    std::to_string(w["line"].get<int>()) + ", field " +
                    w["field"].get<std::string>() + ": " + w["text"].get<std::string>(),
                printed[i]);
    }
  }
}

// ---- the band label of fort.54 and fort.18 ----------------------------------------------

// With freq_max <= 0 and n_freq >= 2 the sweep formula of point 0 is not a
// number; the label is freq, as with one point, and the run is complete.
TEST_F(Record, TheBandLabelIsFreqWhereTheSweepFormulaIsNotANumber) {
  const std::string deck = case_deck("f_3x3_shaley");  // freq 100, n_freq 1
  const fs::path one = root_ / "one";
  std::ofstream(root_ / "one.deck") << deck;
  ASSERT_EQ(run(one, "column_sweep", "--summary s.json", "< ../one.deck").exit_code, 40);
  for (const char* n_freq : {"2", "5", "1000"}) {
    SCOPED_TRACE(n_freq);
    const fs::path d = root_ / (std::string("zero_") + n_freq);
    std::ofstream(root_ / "zero.deck") << edited(deck, {{2, "0.0"}, {3, n_freq}});
    const Outcome r = run(d, "column_sweep", "--summary s.json", "< ../zero.deck");
    EXPECT_EQ(r.exit_code, 40) << r.err;
    for (const char* f : {"fort.54", "fort.18"})
      EXPECT_EQ(read_file((d / f).string()), read_file((one / f).string())) << f;
    const json s = json::parse(read_file((d / "s.json").string()));
    EXPECT_TRUE(s["non_finite"].empty());
  }
  EXPECT_EQ(read_file((one / "fort.54").string()).substr(0, 15), "     100.00    ");
}

// ---- installed documentation ------------------------------------------------------------

TEST_F(Record, InstallPutsTheDocumentationUnderShareDoc) {
  const fs::path prefix = root_ / "prefix";
  const std::string cmd = "cmake --install '" + std::string(RP_BINARY_DIR) + "' --prefix '" +
                          prefix.string() + "' > '" + (root_ / "install.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file((root_ / "install.log").string());
  const fs::path doc = prefix / "share/doc/rocklab";
  EXPECT_EQ(read_file((doc / "README.md").string()),
            read_file(std::string(RP_SOURCE_DIR) + "/README.md"));
  int guides = 0;
  for (const auto& e : fs::directory_iterator(fs::path(RP_SOURCE_DIR) / "docs")) {
    if (e.path().extension() != ".md") continue;
    ++guides;
    EXPECT_EQ(read_file((doc / "docs" / e.path().filename()).string()),
              read_file(e.path().string()))
        << e.path().filename();
  }
  EXPECT_GE(guides, 3);
  // The links of the README to the guides and images hold in the installed tree.
  const std::string readme = read_file((doc / "README.md").string());
  for (std::size_t at = readme.find("](docs/"); at != std::string::npos;
       at = readme.find("](docs/", at + 1)) {
    const std::string link = readme.substr(at + 2, readme.find(')', at) - at - 2);
    EXPECT_TRUE(fs::exists(doc / link)) << link;
  }
  EXPECT_TRUE(fs::exists(prefix / "bin/column_sweep"));
}

}  // namespace
