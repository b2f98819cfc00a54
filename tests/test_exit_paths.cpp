// Every way a run can end, through the built programs: the exit code, the
// "STOP n" notice or the error message on standard error, and the files the
// run leaves (created at start-up, complete records, closed). Also decks with
// extreme values, which must end with one of the program's statuses, and the
// inputs kept under fuzz/, replayed through the same checks as the fuzzers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.hpp"
#include "support/cases.hpp"
#include "support/folders.hpp"

namespace fs = std::filesystem;
using rp_test::read_file;

namespace {

// ---- decks --------------------------------------------------------------------

std::string case_deck(const std::string& name) {
  return read_file(rp_test::cases_dir() + "/" + name + "/deck");
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// A deck with some of its lines (1-based) replaced.
std::string edited(const std::string& deck, const std::map<int, std::string>& edits) {
  auto v = lines_of(deck);
  for (const auto& [line, text] : edits) v.at(static_cast<std::size_t>(line - 1)) = text;
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

// Deck lines of the first layer block.
enum DeckLine {
  kFreq = 1,
  kFreqMax = 2,
  kNFreq = 3,
  kDomain = 4,
  kNx = 5,
  kNy = 6,
  kKeyModel = 7,
  kModel = 8,
  kNLayers = 9,
  kNl = 10,
  kAkf = 11,
  kRo2 = 12,
  kEta = 13,
  kRo1 = 14,
  kRo3 = 15,
  kPhiA = 16,
  kPhiLayer = 17,
  kCapa1 = 18,
  kCapa3 = 19,
  kS3 = 20,
  kRs1 = 21,
  kRs3 = 22,
  kCoefB13 = 23,
  kAkAir = 24,
  kXmuAir = 25,
  kAkS1 = 26,
  kXmuS1 = 27,
  kAkS3 = 28,
  kXmuS3 = 29
};

// The first n records of the map file of the fractal test case.
std::string column_map(int n) {
  const auto v = lines_of(read_file(rp_test::cases_dir() + "/c_permafrost_map_30/porosity.frac"));
  std::string out;
  for (int i = 0; i < n; ++i) out += v.at(static_cast<std::size_t>(i)) + "\n";
  return out;
}

std::string triplet_map(int nx, int ny) {
  const auto v = lines_of(column_map(nx * ny));
  std::string out;
  for (int i = 0; i < nx * ny; ++i)
    out += std::to_string(i % nx + 1) + " " + std::to_string(i / nx + 1) + " " +
           v[static_cast<std::size_t>(i)] + "\n";
  return out;
}

// ---- running a program --------------------------------------------------------

const char* const kResultFiles[12] = {
    "vp_anal.phiw",          "vp_eq.phiw",           "1000_over_q_eq.phiw",
    "1000_over_q_anal.phiw", "mod_pressure_p33_ice", "mod_grad_pressure_p33_ice",
    "real_strain1_map",      "imag_strain1_map",     "real_strain3_map",
    "imag_strain3_map",      "real_stress_map",      "imag_stress_map"};

struct RunResult {
  int exit_code = -1;
  std::string out, err;
  fs::path dir;  // the working directory of the run
  std::string file(const char* name) const { return read_file((dir / name).string()); }
  bool has(const char* name) const { return fs::exists(dir / name); }
};

std::size_t records(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A fresh folder for each run of a test; removed with the fixture.
class ExitPaths : public rp_test::ScratchTest {
 protected:
  // A new working directory; `prepare` may put map files, directories or
  // links there before the run.
  fs::path new_dir() {
    const fs::path d = root_ / ("run" + std::to_string(++runs_));
    fs::create_directories(d);
    return d;
  }

  // Runs `program` in `dir` with `deck` on standard input (or `stdin_path`
  // when given), standard output to a file (or `stdout_path`).
  // `shell` runs in the run's shell before the program (limits, traps).
  RunResult run_in(const fs::path& dir, const std::string& program, const std::string& deck,
                   const std::string& stdin_path = {}, const std::string& stdout_path = {},
                   const std::string& shell = {}) {
    const fs::path deck_file = dir.parent_path() / (dir.filename().string() + ".deck");
    {
      std::ofstream f(deck_file, std::ios::binary);
      f << deck;
    }
    const fs::path out_file = dir.parent_path() / (dir.filename().string() + ".out");
    const fs::path err_file = dir.parent_path() / (dir.filename().string() + ".err");
    // The time limit only catches a run that never ends.
    const std::string cmd = "cd '" + dir.string() + "' && " + shell + " timeout 300 '" +
                            RP_BINARY_DIR + "/apps/" + program + "' < '" +
                            (stdin_path.empty() ? deck_file.string() : stdin_path) + "' > '" +
                            (stdout_path.empty() ? out_file.string() : stdout_path) + "' 2> '" +
                            err_file.string() + "'";
    const int rc = std::system(cmd.c_str());
    RunResult r;
    r.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(out_file.string());
    r.err = read_file(err_file.string());
    r.dir = dir;
    return r;
  }

  RunResult run_deck(const std::string& program, const std::string& deck) {
    return run_in(new_dir(), program, deck);
  }

  int runs_ = 0;
};

// Every file in the working directory holds whole records only (a closed
// file whose last record was written out completely).
void expect_whole_records(const RunResult& r, const std::string& what) {
  for (const auto& e : fs::directory_iterator(r.dir)) {
    if (!e.is_regular_file()) continue;
    const std::string text = read_file(e.path().string());
    EXPECT_TRUE(text.empty() || text.back() == '\n')
        << what << ": " << e.path().filename() << " ends inside a record";
  }
}

// Where the run stopped.
enum class Stage {
  deck,      // while reading the deck: only the twelve result files exist, empty
  map,       // after the material map: matnum files complete, results empty
  complete,  // status 40: all sixteen files
};

void expect_files_of_stage(const RunResult& r, Stage stage, int cells, const std::string& what) {
  for (const char* f : kResultFiles) {
    ASSERT_TRUE(r.has(f)) << what << ": " << f;
    if (stage != Stage::complete) {
      EXPECT_EQ(r.file(f), "") << what << ": " << f;
    }
  }
  EXPECT_EQ(r.has("fort.54"), stage == Stage::complete) << what;
  EXPECT_EQ(r.has("fort.18"), stage == Stage::complete) << what;
  if (stage == Stage::deck) {
    EXPECT_FALSE(r.has("matnum_p33")) << what;
    EXPECT_FALSE(r.has("matnum_p33_gnu")) << what;
  } else {
    EXPECT_EQ(records(r.file("matnum_p33")), static_cast<std::size_t>(cells)) << what;
    const auto gnu = lines_of(r.file("matnum_p33_gnu"));
    ASSERT_EQ(gnu.size(), static_cast<std::size_t>(cells)) << what;
    EXPECT_EQ(gnu.back().substr(gnu.back().size() - 2), " 1") << what;
  }
  if (stage == Stage::complete) {
    for (const char* f :
         {"real_strain1_map", "imag_strain3_map", "real_stress_map", "mod_pressure_p33_ice"})
      EXPECT_EQ(records(r.file(f)), static_cast<std::size_t>(cells)) << what << ": " << f;
    for (const char* f : {"vp_anal.phiw", "vp_eq.phiw", "1000_over_q_eq.phiw",
                          "1000_over_q_anal.phiw", "fort.54", "fort.18"})
      EXPECT_EQ(records(r.file(f)), 1u) << what << ": " << f;
  }
  expect_whole_records(r, what);
}

// Standard error of a stop: plausibility warnings of the deck (these decks
// hold values no rock has), then "STOP n".
void expect_stop_notice(const std::string& err, int status) {
  const auto lines = lines_of(err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "STOP " + std::to_string(status));
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("warning in ", 0), 0u) << lines[i];
}

using rp_test::changed;
using rp_test::snapshot;

// ---- the program's statuses ----------------------------------------------------

struct StatusCase {
  const char* name;
  const char* program;
  std::string deck;
  int status;
  Stage stage;
  int cells;
  const char* last_record;  // start of the last console record, or nullptr
};

// Statuses 9 (ordering), 222 (material number) and 2000-2004 (plane-wave
// velocity <= 0) cannot be reached from a deck: the work space always holds
// the ordering, every cell is material 1, and a velocity is 1/Re(s) with a
// principal square root s, so it is positive, infinite or NaN.
TEST_F(ExitPaths, EveryStatusADeckCanReach) {
  const std::string shaley = case_deck("f_3x3_shaley");
  const std::string friction = case_deck("fail_99999_permafrost");
  const std::vector<StatusCase> cases = {
      {"complete permafrost 1x1", "column_sweep", case_deck("f_1x1_permafrost"), 40,
       Stage::complete, 1, " running time="},
      {"complete shaley 3x3", "triplet_sweep", shaley, 40, Stage::complete, 9, " running time="},
      {"ice layer not below phi_a", "column_sweep", case_deck("fail_11_equal"), 11, Stage::deck, 9,
       "  phi_a_m(i) = "},
      {"lambda1 <= 0 at (1,1)", "column_sweep", case_deck("fail_12345"), 12345, Stage::map, 9,
       "  neg. lambda1 j,k"},
      {"lambda3 <= 0 at (1,1)", "column_sweep", edited(shaley, {{kXmuS3, "200000000000.0"}}), 12346,
       Stage::map, 9, nullptr},
      {"no ice", "column_sweep", case_deck("fail_45678_no_ice"), 45678, Stage::map, 9, nullptr},
      {"strain energy, first test", "column_sweep", edited(shaley, {{kXmuS1, "-200000000000.0"}}),
       45687, Stage::map, 9, " j,k, strain energy not positive definite"},
      {"strain energy, second test", "column_sweep", edited(shaley, {{kXmuS1, "-1000000.0"}}),
       45688, Stage::map, 9, "  j,k,strain energy not positive definite"},
      {"friction, control1 < 0", "column_sweep", friction, 99999, Stage::map, 9,
       " control1 (must be  positive)"},
      {"friction, control2 < 0", "column_sweep", edited(friction, {{kCoefB13, "-20000000.0"}}),
       99998, Stage::map, 9, " control2 (must be  positive)"},
      {"phase fractions do not add up to 1", "column_sweep", edited(shaley, {{kS3, "1.0e17"}}), 555,
       Stage::map, 9, nullptr},
      {"singular system, eta = 0", "column_sweep", edited(shaley, {{kEta, "0.0"}}), 99, Stage::map,
       9, " FLAG="},
      {"singular system, freq = 0", "column_sweep_b", edited(shaley, {{kFreq, "0.0"}}), 99,
       Stage::map, 9, " FLAG="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_deck(c.program, c.deck);
    EXPECT_EQ(r.exit_code, c.status % 256);
    expect_stop_notice(r.err, c.status);
    if (c.last_record) {
      const auto out = lines_of(r.out);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back().rfind(c.last_record, 0), 0u) << out.back();
    }
    if (c.status == 99) {
      const auto out = lines_of(r.out);
      ASSERT_GE(out.size(), 2u);
      EXPECT_EQ(out[out.size() - 2].rfind(" ESP=", 0), 0u) << out[out.size() - 2];
    }
    expect_files_of_stage(r, c.stage, c.cells, c.name);
  }
}

TEST_F(ExitPaths, MapDecksOfBothReadersRunToTheEnd) {
  const std::string deck = edited(case_deck("c_permafrost_map_30"), {{kNx, "4"}, {kNy, "3"}});
  fs::path d = new_dir();
  std::ofstream(d / "porosity.frac") << column_map(12);
  RunResult r = run_in(d, "column_sweep_b", deck);
  EXPECT_EQ(r.exit_code, 40) << r.err;
  expect_files_of_stage(r, Stage::complete, 12, "column map");

  d = new_dir();
  std::ofstream(d / "phiw_binary_patchy.dat") << triplet_map(4, 3);
  r = run_in(d, "triplet_sweep", deck);
  EXPECT_EQ(r.exit_code, 40) << r.err;
  expect_files_of_stage(r, Stage::complete, 12, "triplet map");
  // The map file is read, never written.
  EXPECT_EQ(r.file("phiw_binary_patchy.dat"), triplet_map(4, 3));
}

// ---- input errors ---------------------------------------------------------------

struct InputErrorCase {
  const char* name;
  const char* program;
  std::string deck;
  std::function<void(const fs::path&)> prepare;  // map files etc. in the working directory
  std::vector<std::string> message_parts;
};

TEST_F(ExitPaths, InputErrorsNameFileLineFieldTextAndExpectation) {
  const std::string base = case_deck("f_3x3_shaley");
  const std::string map_deck = edited(base, {{kModel, "    1"}});
  auto none = [](const fs::path&) {};
  std::string garbage(
      "\x7f"
      "ELF\x02\x01\x01\x00\x00\x00\x00\n\x03\x00\x3e\x00\xff\xfe\n",
      19);
  std::string nul_deck = edited(base, {{kNx, std::string("3\0", 2)}});
  const std::vector<InputErrorCase> cases = {
      {"binary garbage deck",
       "column_sweep",
       garbage,
       none,
       {"standard input", "line 1", "field freq", "found \"?ELF", "expected a number"}},
      {"NUL byte in an integer",
       "column_sweep",
       nul_deck,
       none,
       {"standard input", "line 5", "field nx", "found \"3?\"", "expected an integer"}},
      {"a line of a million characters",
       "column_sweep",
       edited(base, {{kDomain, std::string(1000000, 'x')}}),
       none,
       {"standard input", "line 4", "field domain_size", "xxx...\"", "expected a number"}},
      {"a line beyond the length limit",
       "column_sweep",
       edited(base, {{kFreqMax, std::string(3u << 20, '1')}}),
       none,
       {"standard input", "line 2", "field freq_max", "a line longer than 1048576 characters",
        "expected a number"}},
      {"g20.10 field with text",
       "column_sweep",
       edited(base, {{kRo1, "2650.0 kg"}}),
       none,
       {"standard input", "line 14", "field ro1(1)", "\"2650.0 kg\"", "columns 1-20"}},
      {"map file missing", "column_sweep", map_deck, none, {"porosity.frac", "cannot open"}},
      {"map file is a directory",
       "column_sweep",
       map_deck,
       [](const fs::path& d) { fs::create_directory(d / "porosity.frac"); },
       {"porosity.frac", "line 1", "field phiw", "read error", "j=1, k=1"}},
      {"triplet map file is a directory",
       "triplet_sweep",
       map_deck,
       [](const fs::path& d) { fs::create_directory(d / "phiw_binary_patchy.dat"); },
       {"phiw_binary_patchy.dat", "line 1", "read error"}},
      {"map file of binary garbage",
       "column_sweep_b",
       map_deck,
       [&](const fs::path& d) { std::ofstream(d / "porosity.frac", std::ios::binary) << garbage; },
       {"porosity.frac", "line 1", "field phiw", "found \"?ELF", "j=1, k=1"}},
      {"triplet map with a NUL byte",
       "triplet_sweep",
       map_deck,
       [](const fs::path& d) {
         std::ofstream(d / "phiw_binary_patchy.dat", std::ios::binary)
             << "1 1 0.2\n2 1 0.2" << std::string(1, '\0') << "\n";
       },
       {"phiw_binary_patchy.dat", "line 2", "two integers and a number", "j=2, k=1"}},
      // Values that cannot be meant.
      {"NaN in a g20.10 field",
       "column_sweep",
       edited(base, {{kAkS1, "NaN"}}),
       none,
       {"standard input", "line 26", "field ak_s1(1)", "found \"NaN", "a finite number"}},
      {"infinity in a free-format field",
       "column_sweep",
       edited(base, {{kDomain, "-Infinity"}}),
       none,
       {"line 4", "field domain_size", "found \"-Infinity\"", "a finite number"}},
      {"a number beyond the range of a double",
       "column_sweep",
       edited(base, {{kFreqMax, "1.0e999"}}),
       none,
       {"line 2", "field freq_max", "found \"1.0e999\"", "a finite number"}},
      {"negative frequency",
       "column_sweep",
       edited(base, {{kFreq, "-100.0"}}),
       none,
       {"line 1", "field freq", "found -100", "at least 0 Hz"}},
      {"more than 10000 blank lines before a value",
       "column_sweep",
       base.substr(0, base.find('\n') + 1) + std::string(10001, '\n') + "1.0\n",
       none,
       {"line 10002", "field freq_max", "more than 10000 blank lines"}},
      {"map value above 1",
       "column_sweep",
       map_deck,
       [](const fs::path& d) {
         std::ofstream(d / "porosity.frac") << "  0.2000E+00\n  0.1500E+01\n";
       },
       {"porosity.frac", "line 2", "field phiw", "found 1.5", "from 0 to 1", "j=2, k=1"}},
      {"map value without decimal point above 1",
       "column_sweep",
       map_deck,
       [](const fs::path& d) { std::ofstream(d / "porosity.frac") << "       12000\n"; },
       {"porosity.frac", "line 1", "found 1.2", "from 0 to 1"}},
      {"negative triplet value",
       "triplet_sweep",
       map_deck,
       [](const fs::path& d) { std::ofstream(d / "phiw_binary_patchy.dat") << "1 1 -0.25\n"; },
       {"phiw_binary_patchy.dat", "line 1", "found -0.25", "j=1, k=1"}},
      {"NaN in the map",
       "column_sweep_b",
       map_deck,
       [](const fs::path& d) { std::ofstream(d / "porosity.frac") << "         NaN\n"; },
       {"porosity.frac", "line 1", "a finite number", "j=1, k=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = new_dir();
    c.prepare(d);
    const auto before = snapshot(d);
    const RunResult r = run_in(d, c.program, c.deck);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(rp_test::without_warnings(r.err).rfind("input error", 0), 0u) << r.err;
    EXPECT_LT(r.err.size(), 400u) << "the message stays short";
    for (const auto& part : c.message_parts)
      EXPECT_NE(r.err.find(part), std::string::npos) << "no \"" << part << "\" in: " << r.err;
    // An input error leaves the folder as it was.
    EXPECT_EQ(changed(before, snapshot(d)), "");
  }
}

TEST_F(ExitPaths, DeckFromADirectoryIsAReadErrorNotAnEndOfFile) {
  const fs::path d = new_dir();
  fs::create_directory(d / "not_a_deck");
  const RunResult r = run_in(d, "column_sweep", "", (d / "not_a_deck").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("standard input, line 1, field freq: found a read error"), std::string::npos)
      << r.err;
}

// A source without line ends is read up to the line limit, not to the end of
// memory.
TEST_F(ExitPaths, DeckWithoutLineEndsIsRejectedAtTheLineLimit) {
  const fs::path d = new_dir();
  const RunResult r = run_in(d, "column_sweep", "", "/dev/zero");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("standard input, line 1, field freq: found a line longer than"),
            std::string::npos)
      << r.err;
}

// ---- output errors --------------------------------------------------------------

// An output error leaves the folder as it was; the earlier run's results stay.
TEST_F(ExitPaths, AnOutputThatCannotBeWrittenEndsWithStatus2AndKeepsTheEarlierResults) {
  const std::string deck = case_deck("a_permafrost_uniform_20");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string shell;  // limits of the run's shell
    std::string stdout_path;
    std::vector<std::string> message_parts;
  };
  auto directory = [](const char* f) {
    return [f](const fs::path& d) {
      fs::remove(d / f);
      fs::create_directory(d / f);
    };
  };
  auto nothing = [](const fs::path&) {};
  const std::vector<Case> cases = {
      // Maps of 400 records outgrow a file-size limit of 8 KiB while written.
      {"map beyond the file-size limit",
       nothing,
       "trap '' XFSZ; ulimit -f 8;",
       {},
       {"output error", "map\"", "File too large"}},
      {"result name taken by a directory",
       directory("real_stress_map"),
       {},
       {},
       {"output error", "\"real_stress_map\"", "a directory has that name"}},
      {"fort.54 name taken by a directory",
       directory("fort.54"),
       {},
       {},
       {"output error", "\"fort.54\""}},
      {"console on a full disk", nothing, {}, "/dev/full", {"output error", "standard output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stdout_path == "/dev/full" && !fs::exists("/dev/full")) continue;
    const fs::path d = new_dir();
    ASSERT_EQ(run_in(d, "column_sweep_b", case_deck("f_3x3_shaley")).exit_code, 40);
    c.prepare(d);
    const auto before = snapshot(d);
    const RunResult r = run_in(d, "column_sweep", deck, {}, c.stdout_path, c.shell);
    EXPECT_EQ(r.exit_code, 2);
    for (const auto& part : c.message_parts)
      EXPECT_NE(r.err.find(part), std::string::npos) << "no \"" << part << "\" in: " << r.err;
    EXPECT_EQ(r.err.find("STOP"), std::string::npos) << r.err;
    EXPECT_EQ(changed(before, snapshot(d)), "");
  }
}

// ---- results that are not finite ---------------------------------------------------

// Decks that used to run to status 40 with NaN or infinite results: every
// record and file is written as before, but the run ends with status 3 and
// names the first result that is not finite.
TEST_F(ExitPaths, NonFiniteResultsEndWithStatus3AndNameTheFirst) {
  const std::string shaley = case_deck("f_3x3_shaley");
  const std::string ice = case_deck("f_1x1_permafrost");
  const std::string map_deck = edited(shaley, {{kModel, "    1"}});
  std::string map9;
  for (int i = 0; i < 9; ++i) map9 += "  0.2000E+00\n";
  struct Case {
    const char* name;
    const char* program;
    std::string deck;
    std::string map;  // porosity.frac, when not empty
    int cells;
    const char* names;
  };
  const std::vector<Case> cases = {
      {"shaley sand with s3 = 0",
       "column_sweep",
       edited(shaley, {{kS3, "0.0"}}),
       {},
       9,
       "plane-wave vp1 of cell (1, 1) is NaN"},
      {"capa_1_0 = 0",
       "column_sweep",
       edited(ice, {{kCapa1, "0.0"}}),
       {},
       1,
       "plane-wave vp1 of cell (1, 1) (vp_anal.phiw) is NaN"},
      {"ro2 = 0", "column_sweep", edited(ice, {{kRo2, "0.0"}}), {}, 1, "is NaN"},
      {"akf = 0", "column_sweep", edited(ice, {{kAkf, "0.0"}}), {}, 1, "is NaN"},
      {"a map cell with water porosity 0", "column_sweep", map_deck,
       "  0.0000E+00\n" + map9.substr(13), 9, "is NaN"},
      {"a map cell with water porosity 1", "column_sweep", map_deck,
       map9.substr(13) + "  0.1000E+01\n", 9, "is NaN"},
      {"a stray blank line in the map", "column_sweep", map_deck, "  0.2000E+00\n\n" + map9, 9,
       "is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = new_dir();
    if (!c.map.empty()) std::ofstream(d / "porosity.frac") << c.map;
    const RunResult r = run_in(d, c.program, c.deck);
    EXPECT_EQ(r.exit_code, 3);
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("result error: ", 0), 0u) << r.err;
    EXPECT_NE(err.back().find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("STOP"), std::string::npos) << r.err;
    // Every record is written, the non-finite ones as such.
    expect_files_of_stage(r, Stage::complete, c.cells, c.name);
    EXPECT_EQ(lines_of(r.out).back().rfind(" running time=", 0), 0u);
  }
}

// ---- plausibility warnings ----------------------------------------------------------

// Warnings go to standard error only: the report and the files are those of
// the same run without the cause of the warning (or, for a deck value, the
// run goes on with the value as read).
TEST_F(ExitPaths, PlausibilityWarningsGoToStandardErrorOnly) {
  const std::string shaley = case_deck("f_3x3_shaley");
  const std::string map_deck = edited(shaley, {{kModel, "    1"}});
  std::string column, triplets, shuffled;
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 3; ++j) {
      const std::string v = (j + k) % 2 ? "0.15" : "0.25";
      column += "  " + v + "00E+00\n";
      triplets += std::to_string(j) + " " + std::to_string(k) + " " + v + "\n";
      shuffled += std::to_string(k) + " " + std::to_string(j) + " " + v + "\n";
    }
  struct Case {
    const char* name;
    const char* program;
    std::string deck;
    std::string map;      // the map file, when the deck reads one
    std::string same_as;  // a map that gives the same report and files, or empty
    std::string warning;  // expected on standard error
  };
  const std::vector<Case> cases = {
      {"g20.10 value without a decimal point",
       "column_sweep",
       edited(shaley, {{kRo1, "2650"}}),
       {},
       {},
       "warning in standard input, line 14, field ro1(1): '2650' reads as 2.65e-07"},
      {"a modulus in GPa",
       "column_sweep",
       edited(shaley, {{kAkS3, "20.9"}}),
       {},
       {},
       "warning in standard input, line 28, field ak_s3(1): 20.9 Pa lies outside the plausible "
       "range 1e+06 .. 1e+12 Pa"},
      {"a density in g/cm3",
       "column_sweep",
       edited(shaley, {{kRo2, "1.0"}}),
       {},
       {},
       "field ro2(1): 1 kg/m^3 lies outside the plausible range 50 .. 5000 kg/m^3"},
      {"a map value without a decimal point", "column_sweep", map_deck,
       "        1500\n" + column.substr(13), "  0.1500E+00\n" + column.substr(13),
       "warning in porosity.frac, line 1, field phiw: '1500' reads as 0.15"},
      {"more map records than cells", "column_sweep", map_deck, column + "  0.3000E+00\n", column,
       "warning in porosity.frac, line 10, field phiw: the file holds more records than the 9 "
       "cells"},
      {"triplets naming other cells", "triplet_sweep", map_deck, shuffled, triplets,
       "warning in phiw_binary_patchy.dat, line 2, field j k: 6 record(s) name another cell than "
       "the one they are read for (first: j k = 1 2 read for cell (2, 1))"},
      {"a blank map record",
       "column_sweep_b",
       map_deck,
       "\n" + column,
       {},
       "warning in porosity.frac, line 1, field phiw: a blank record reads as water porosity 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string map_name =
        std::string(c.program) == "triplet_sweep" ? "phiw_binary_patchy.dat" : "porosity.frac";
    const fs::path d = new_dir();
    if (!c.map.empty()) std::ofstream(d / map_name) << c.map;
    const RunResult r = run_in(d, c.program, c.deck);
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    if (c.same_as.empty()) continue;
    EXPECT_EQ(r.exit_code, 40) << r.err;
    const fs::path ref = new_dir();
    std::ofstream(ref / map_name) << c.same_as;
    const RunResult want = run_in(ref, c.program, c.deck);
    EXPECT_EQ(want.err, "STOP 40\n");
    auto report = [](const std::string& out) { return out.substr(0, out.rfind(" running time=")); };
    EXPECT_EQ(report(r.out), report(want.out));
    auto got = snapshot(d), expected = snapshot(ref);
    got.erase(map_name);
    expected.erase(map_name);
    EXPECT_EQ(changed(expected, got), "");
  }
}

// ---- a run folder holding earlier results ------------------------------------------

// Starts a program in dir with deck_file on standard input; returns its pid.
pid_t start_program(const fs::path& dir, const std::string& program, const fs::path& deck_file) {
  return rp_test::start_slowed(dir, {rp_test::program_path(program)}, deck_file, 0);
}

// A run killed at any moment leaves the earlier results byte for byte (or,
// once it has moved its own into place, its complete results), at most its
// temporary folder, which the next run in the folder removes.
TEST_F(ExitPaths, AKilledRunLeavesTheEarlierResults) {
  const fs::path d = new_dir();
  ASSERT_EQ(run_in(d, "column_sweep_b", case_deck("f_3x3_shaley")).exit_code, 40);
  const auto earlier = snapshot(d);
  // The complete results of the run that is killed, from a folder of its own.
  const fs::path ref = new_dir();
  const std::string big = case_deck("e_permafrost_uniform_60");
  ASSERT_EQ(run_in(ref, "column_sweep", big).exit_code, 40);
  const auto complete = snapshot(ref);
  const fs::path deck_file = root_ / "big.deck";
  std::ofstream(deck_file) << big;

  int killed = 0;
  for (int ms : {0, 5, 20, 50, 100, 150, 200, 250, 300, 400}) {
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    const pid_t pid = start_program(d, "column_sweep", deck_file);
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
    auto now = snapshot(d);
    for (auto it = now.begin(); it != now.end();)
      it = it->first.rfind(".rocklab-partial", 0) == 0 ? now.erase(it) : std::next(it);
    if (WIFEXITED(status)) {
      EXPECT_EQ(changed(complete, now), "");
      break;  // the run ended before the kill: later delays show nothing new
    }
    EXPECT_EQ(changed(earlier, now), "");
  }
  EXPECT_GT(killed, 2) << "the runs ended before they could be killed";
  // The next run removes what the killed one left.
  ASSERT_EQ(run_in(d, "column_sweep_b", case_deck("f_3x3_shaley")).exit_code, 40);
  EXPECT_FALSE(fs::exists(d / ".rocklab-partial"));
  EXPECT_EQ(changed(earlier, snapshot(d)), "");
}

// A stop keeps the files a stop leaves (the twelve of start-up and, after the
// deck, the material maps), and no file of an earlier run stays beside them.
TEST_F(ExitPaths, AStoppedRunLeavesNoFileOfAnEarlierRun) {
  const fs::path d = new_dir();
  ASSERT_EQ(run_in(d, "column_sweep_b", case_deck("f_3x3_shaley")).exit_code, 40);
  ASSERT_TRUE(fs::exists(d / "fort.54"));
  const RunResult r = run_in(d, "column_sweep", case_deck("fail_11_equal"));
  EXPECT_EQ(r.exit_code, 11);
  expect_files_of_stage(r, Stage::deck, 9, "stop 11 after a complete run");
}

// A symbolic link at a result name is replaced by the new file; what it
// pointed to is not written.
TEST_F(ExitPaths, ASymbolicLinkAtAResultNameIsReplacedNotWrittenThrough) {
  const fs::path d = new_dir();
  const fs::path target = root_ / "elsewhere.txt";
  std::ofstream(target) << "keep me\n";
  fs::create_symlink(target, d / "real_stress_map");
  fs::create_symlink(target, d / "fort.54");
  fs::create_symlink(target, d / "matnum_p33");
  const RunResult r = run_in(d, "column_sweep", case_deck("f_3x3_shaley"));
  EXPECT_EQ(r.exit_code, 40) << r.err;
  EXPECT_EQ(read_file(target.string()), "keep me\n");
  for (const char* f : {"real_stress_map", "fort.54", "matnum_p33"}) {
    EXPECT_FALSE(fs::is_symlink(d / f)) << f;
    EXPECT_TRUE(fs::is_regular_file(d / f)) << f;
  }
  expect_files_of_stage(r, Stage::complete, 9, "links at result names");
}

// While a run holds its folder, a second run there refuses at start-up.
TEST_F(ExitPaths, ASecondRunInTheSameFolderRefusesAndTouchesNothing) {
  const fs::path d = new_dir();
  ASSERT_EQ(run_in(d, "column_sweep_b", case_deck("f_3x3_shaley")).exit_code, 40);
  const auto before = snapshot(d);
  // The lock a running program takes.
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = run_in(d, "column_sweep", case_deck("a_permafrost_uniform_20"));
  ::close(fd);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("output error: the run folder " + fs::canonical(d).string() +
                       " is in use by another run"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(changed(before, snapshot(d)), "");
  // Released, the folder takes the next run.
  EXPECT_EQ(run_in(d, "column_sweep", case_deck("a_permafrost_uniform_20")).exit_code, 40);
}

// ---- extreme decks: bounded time and memory -------------------------------------

bool allowed_exit_code(int code) {
  for (int s : {1,    2,    3,    9,     11,    40,    99,    222,   555,   2000, 2001,
                2002, 2003, 2004, 12345, 12346, 45678, 45687, 45688, 99998, 99999})
    if (code == s % 256) return true;
  return false;
}

TEST_F(ExitPaths, ExtremeDecksEndWithAStatusOfTheProgram) {
  const std::string small = case_deck("f_3x3_shaley");
  const std::string ice = case_deck("fail_12345");  // a 3 x 3 grid
  const std::string big = "1.0e308";
  struct Extreme {
    const char* name;
    std::string deck;
  };
  std::vector<Extreme> cases = {
      {"huge n_freq", edited(small, {{kNFreq, "2147483647"}})},
      {"most negative n_freq", edited(small, {{kNFreq, "-2147483647"}})},
      {"n_freq beyond int", edited(small, {{kNFreq, "2147483648"}})},
      {"n_freq 5 and freq_max 0", edited(small, {{kNFreq, "5"}, {kFreqMax, "0.0"}})},
      {"freq NaN", edited(small, {{kFreq, "NaN"}})},
      {"freq infinite", edited(small, {{kFreq, "Inf"}})},
      {"freq negative", edited(small, {{kFreq, "-100.0"}})},
      {"freq 1e308", edited(small, {{kFreq, big}})},
      {"freq with a huge exponent", edited(small, {{kFreq, "1.0e99999999999"}})},
      {"h = 0", edited(small, {{kDomain, "0.0"}})},
      {"negative domain", edited(small, {{kDomain, "-1.0"}})},
      {"domain NaN", edited(small, {{kDomain, "nan"}})},
      {"domain 1e308", edited(small, {{kDomain, big}})},
      {"huge layer thickness", edited(small, {{kNl, "2147483647"}})},
      {"two layers of the largest thickness",
       edited(case_deck("two_layer_permafrost_10x12"),
              {{kNl, "2147483647"}, {kNl + 20, "2147483647"}})},
      {"every modulus 1e308",
       edited(small, {{kAkf, big}, {kAkS1, big}, {kXmuS1, big}, {kAkS3, big}, {kXmuS3, big}})},
      {"zero moduli",
       edited(small, {{kAkS1, "0.0"}, {kXmuS1, "0.0"}, {kAkS3, "0.0"}, {kXmuS3, "0.0"}})},
      {"zero densities", edited(small, {{kRo1, "0.0"}, {kRo2, "0.0"}, {kRo3, "0.0"}})},
      {"negative densities", edited(small, {{kRo1, "-2650.0"}, {kRo2, "-1000.0"}})},
      {"infinite viscosity", edited(small, {{kEta, "Infinity"}})},
      {"NaN viscosity", edited(small, {{kEta, "NaN"}})},
      {"zero grain sizes", edited(small, {{kRs1, "0.0"}, {kRs3, "0.0"}})},
      {"s3 = 0", edited(small, {{kS3, "0.0"}})},
      {"s3 = 1", edited(small, {{kS3, "1.0"}})},
      {"permafrost, phi_a = 1", edited(ice, {{kKeyModel, "    0"}, {kPhiA, "1.0"}})},
      {"permafrost, zero permeabilities",
       edited(case_deck("f_1x1_permafrost"),
              {{kNx, "3"}, {kNy, "3"}, {kCapa1, "0.0"}, {kCapa3, "0.0"}})},
      {"permafrost, every value NaN",
       [&] {
         std::map<int, std::string> e;
         for (int l = kAkf; l <= kXmuS3; ++l)
           if (l != kPhiA && l != kPhiLayer) e[l] = "NaN";
         return edited(case_deck("f_1x1_permafrost"), e);
       }()},
      {"largest grid, every value NaN",
       [&] {
         std::map<int, std::string> e{{kNx, "60"}, {kNy, "60"}};
         for (int l = kAkf; l <= kXmuS3; ++l) e[l] = "NaN";
         return edited(small, e);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_deck("column_sweep", c.deck);
    EXPECT_TRUE(allowed_exit_code(r.exit_code)) << "exit code " << r.exit_code << ": " << r.err;
    // Standard error holds warnings, then the stop notice or the error
    // message, nothing else (a sanitizer report also ends with exit code 1).
    const std::string err = rp_test::without_warnings(r.err);
    if (r.exit_code == 1) {
      EXPECT_EQ(err.rfind("input error", 0), 0u) << r.err;
    } else if (r.exit_code == 2) {
      EXPECT_EQ(err.rfind("output error", 0), 0u) << r.err;
    } else if (r.exit_code == 3) {
      EXPECT_EQ(err.rfind("result error", 0), 0u) << r.err;
    } else {
      EXPECT_EQ(err.rfind("STOP ", 0), 0u) << r.err;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.err;
    // An input error leaves nothing; every other ending the result files.
    for (const char* f : kResultFiles) EXPECT_EQ(r.has(f), r.exit_code != 1) << f;
    expect_whole_records(r, c.name);
  }
  // The arrays are sized once for the largest grid; no deck makes a run grow
  // beyond them (the sanitizer build adds its shadow memory on top).
  rusage ru{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 1500L * 1024) << "peak resident set of a run, kB";
}

// ---- inputs kept under fuzz/ ----------------------------------------------------

// Every input of the seed corpora and of fuzz/regressions (inputs that once
// showed a fault), through the checks of the fuzz targets.
TEST(FuzzInputs, PassTheChecksOfTheirTarget) {
  rp_fuzz::Scratch scratch;
  int checked = 0;
  for (const char* target : {"deck", "porosity", "run"}) {
    for (const char* where : {"corpus", "regressions"}) {
      const fs::path dir = fs::path(RP_SOURCE_DIR) / "fuzz" / where / target;
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string bytes = read_file(e.path().string());
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        rp_fuzz::Verdict v;
        if (std::string(target) == "deck")
          v = rp_fuzz::check_deck(data, bytes.size());
        else if (std::string(target) == "porosity")
          v = rp_fuzz::check_porosity(scratch, data, bytes.size());
        else
          v = rp_fuzz::check_run(scratch, data, bytes.size());
        EXPECT_EQ(v.finding, "") << e.path();
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 30);
}

}  // namespace
