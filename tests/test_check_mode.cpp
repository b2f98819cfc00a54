// The check-only mode (--check): it reads the deck and the map as a run reads
// them, so that it accepts, refuses and warns about exactly what a run does,
// and it writes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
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

using Outcome = rp_test::ProgramOutcome;

class Check : public rp_test::ProgramTest {};

// A base deck of a test case with its map files, in a folder of its own.
struct Base {
  std::string case_name;
  std::string program;
};

// Mutated decks: lines replaced by other text, removed, doubled, blank lines
// inserted, the deck cut short. Every verdict of --check (usable or the
// status a run would end with, the message, the deck values, every warning
// with its file, line and field) equals that of a run of the same deck and
// map, and --check leaves the folder as it was.
TEST_F(Check, AgreesWithTheRunOnMutatedDecks) {
  const std::vector<Base> bases = {{"f_3x3_shaley", "column_sweep"},
                                   {"f_1x1_permafrost", "column_sweep_b"},
                                   {"two_layer_permafrost_10x12", "column_sweep"},
                                   {"c_permafrost_map_30", "column_sweep"},
                                   {"c_permafrost_map_30", "triplet_sweep"}};
  const std::vector<std::string> pool = {
      "",           "   ",     "abc",   "1",      "0",
      "-1",         "1.5",     "0.35",  "NaN",    "1.0e999",
      "2147483648", "3",       "    1", "1,2",    "2.25",
      "1.0e10",     "0.001",   "1000",  "  0.30", "3 7",
      "+2",         "1e3",     "0x10",  "\t2.0",  "2.0e9 ! a note",
      "    2",      "      1", "-0.5",  "1.0e-30"};
  std::mt19937 rng(20240521);
  int checked = 0, refused = 0, warned = 0;
  for (const Base& b : bases) {
    const std::string case_dir = rp_test::cases_dir() + "/" + b.case_name;
    const auto base = lines_of(read_file(case_dir + "/deck"));
    for (int m = 0; m < 30; ++m) {
      auto v = base;
      const std::size_t at = rng() % v.size();
      switch (rng() % 8) {
        case 0: v.erase(v.begin() + static_cast<long>(at)); break;
        case 1: v.insert(v.begin() + static_cast<long>(at), rng() % 2 ? "" : "   "); break;
        case 2: v.resize(at); break;
        case 3: v.insert(v.begin() + static_cast<long>(at), v[at]); break;
        default: v[at] = pool[rng() % pool.size()]; break;
      }
      // A map deck keeps its map; others sometimes ask for one that is there.
      const std::string deck = joined(v);
      SCOPED_TRACE(b.case_name + " with " + b.program + ", mutant " + std::to_string(m) + ":\n" +
                   deck);
      const fs::path check_dir = root_ / ("check" + std::to_string(checked));
      const fs::path run_dir = root_ / ("run" + std::to_string(checked));
      for (const fs::path& d : {check_dir, run_dir}) {
        fs::create_directories(d);
        for (const char* map : {"porosity.frac"})
          if (fs::exists(case_dir + "/" + map)) fs::copy_file(case_dir + "/" + map, d / map);
        if (fs::exists(case_dir + "/porosity.frac") && b.program == "triplet_sweep") {
          // The same values as triplets.
          std::ofstream t(d / "phiw_binary_patchy.dat");
          const auto rows = lines_of(read_file(case_dir + "/porosity.frac"));
          for (std::size_t i = 0; i < rows.size(); ++i)
            t << (i % 30 + 1) << " " << (i / 30 + 1) << " " << rows[i] << "\n";
        }
        std::ofstream(d / "in.deck", std::ios::binary) << deck;
      }
      const rp_test::Snapshot before = rp_test::snapshot(check_dir);
      const Outcome c = run(check_dir, b.program, "--check --deck in.deck");
      const Outcome r = run(run_dir, b.program, "--deck in.deck --summary s.json");
      ++checked;
      EXPECT_EQ(rp_test::changed(before, rp_test::snapshot(check_dir)), "");
      ASSERT_TRUE(c.exit_code == 0 || c.exit_code == 1) << c.err;
      const json cj = json::parse(c.out);
      const json rj = json::parse(read_file((run_dir / "s.json").string()));
      const int status = rj["status"].get<int>();
      // Refused: an input error, a grid beyond memory or the permafrost stop.
      const bool run_refused = status == 1 || status == 2 || status == 11;
      EXPECT_EQ(cj["usable"].get<bool>(), !run_refused) << "run status " << status << "\n" << r.err;
      EXPECT_EQ(c.exit_code, run_refused ? 1 : 0);
      if (run_refused) {
        ++refused;
        EXPECT_EQ(cj["status"], status);
        if (status != 11) {
          EXPECT_EQ(cj["message"], rj["message"]);
          // The refusal on standard error, after the warnings, as a run
          // prints it.
          EXPECT_EQ(rp_test::without_warnings(c.err), rj["message"].get<std::string>() + "\n");
        }
      } else {
        EXPECT_TRUE(cj["status"].is_null());
        EXPECT_EQ(cj["message"], "");
      }
      EXPECT_EQ(cj["deck"], rj["deck"]);
      EXPECT_EQ(cj["warnings"], rj["warnings"]);
      // The warnings printed are those of the run, line for line.
      auto warning_lines = [](const std::string& err) {
        std::string w;
        for (const auto& l : lines_of(err))
          if (l.rfind("warning in ", 0) == 0) w += l + "\n";
        return w;
      };
      EXPECT_EQ(warning_lines(c.err), warning_lines(r.err));
      EXPECT_EQ(cj["warnings"].size(), lines_of(warning_lines(c.err)).size());
      warned += !cj["warnings"].empty();
      EXPECT_EQ(cj["inputs"]["deck"]["sha256"], rj["inputs"]["deck"]["sha256"]);
      EXPECT_EQ(cj["inputs"]["map"].is_null(), rj["inputs"]["map"].is_null());
      if (!cj["map"].is_null()) {
        EXPECT_EQ(cj["inputs"]["map"], rj["inputs"]["map"]);
        EXPECT_EQ(cj["map"]["phiw"]["min"], rj["case"]["phiw_field"]["min"]);
        EXPECT_EQ(cj["map"]["phiw"]["max"], rj["case"]["phiw_field"]["max"]);
      }
      fs::remove_all(check_dir);
      fs::remove_all(run_dir);
    }
  }
  EXPECT_EQ(checked, 150);
  EXPECT_GT(refused, 30);
  EXPECT_GT(warned, 5);
}

// The line of every value, blank lines before free-format values included;
// the values as read.
TEST_F(Check, TellsTheLineOfEveryValue) {
  auto v = lines_of(read_file(rp_test::cases_dir() + "/two_layer_permafrost_10x12/deck"));
  v.insert(v.begin() + 4, {"", "  "});  // before nx
  v.insert(v.begin() + 10, "");         // before n_layers
  std::ofstream(root_ / "d.deck") << joined(v);
  const Outcome c = run(root_, "column_sweep", "--check --deck d.deck");
  ASSERT_EQ(c.exit_code, 0) << c.err;
  const json j = json::parse(c.out);
  EXPECT_EQ(j["lines"]["freq"], 1);
  EXPECT_EQ(j["lines"]["domain_size"], 4);
  EXPECT_EQ(j["lines"]["nx"], 7);
  EXPECT_EQ(j["lines"]["ny"], 8);
  EXPECT_EQ(j["lines"]["n_layers"], 12);
  ASSERT_EQ(j["lines"]["layers"].size(), 2u);
  EXPECT_EQ(j["lines"]["layers"][0]["nl"], 13);
  EXPECT_EQ(j["lines"]["layers"][0]["xmu_s3"], 32);
  EXPECT_EQ(j["lines"]["layers"][1]["nl"], 33);
  const auto lines = lines_of(joined(v));
  for (const char* field : {"nx", "ny"})
    EXPECT_EQ(std::stoi(lines.at(j["lines"][field].get<std::size_t>() - 1)), j["deck"][field]);
  EXPECT_EQ(j["deck"]["layers"][1]["phi_layer"].get<double>(),
            std::stod(lines.at(j["lines"]["layers"][1]["phi_layer"].get<std::size_t>() - 1)));
  EXPECT_EQ(j["h"].get<double>(), j["deck"]["domain_size"].get<double>() / 12);
  EXPECT_TRUE(j["map"].is_null());
  EXPECT_TRUE(j["band"].is_null());
  EXPECT_EQ(j["program"], "column_sweep");
  EXPECT_EQ(j["check"], true);
}

// --check with --band adds the band's checks; with --dir it reads the map in
// that folder and creates nothing; it takes no --summary.
TEST_F(Check, BandDirAndOptions) {
  auto v = lines_of(read_file(rp_test::cases_dir() + "/f_3x3_shaley/deck"));
  v[0] = "1.0";
  v[1] = "1.0e4";
  v[2] = "5";
  std::ofstream(root_ / "band.deck") << joined(v);
  Outcome c = run(root_, "column_sweep", "--check --band --deck band.deck");
  ASSERT_EQ(c.exit_code, 0) << c.err;
  json j = json::parse(c.out);
  EXPECT_EQ(j["band"]["points"], 5);
  EXPECT_EQ(j["band"]["first"], 1.0);
  EXPECT_EQ(j["band"]["last"], 1e4);

  v[1] = "0.0";
  std::ofstream(root_ / "zero.deck") << joined(v);
  c = run(root_, "column_sweep", "--check --band --deck zero.deck");
  EXPECT_EQ(c.exit_code, 1);
  j = json::parse(c.out);
  EXPECT_EQ(j["usable"], false);
  EXPECT_EQ(j["message"],
            "input error in zero.deck, line 2, field freq_max: found 0, expected a band end above "
            "0 Hz (--band with n_freq = 5)");
  // Without --band the same deck runs: point 0 of its sweep is freq.
  c = run(root_, "column_sweep", "--check --deck zero.deck");
  EXPECT_EQ(c.exit_code, 0);

  // A map deck in a folder that does not exist: refused, folder not made.
  v[7] = "    1";
  v[1] = "1.0e4";
  std::ofstream(root_ / "map.deck") << joined(v);
  c = run(root_, "column_sweep", "--check --deck map.deck --dir nowhere");
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_NE(c.err.find("cannot open the porosity map file nowhere/porosity.frac"),
            std::string::npos)
      << c.err;
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  // The map is read in the folder of --dir.
  fs::create_directories(root_ / "here");
  std::string map;
  for (int i = 0; i < 9; ++i) map += "  0.2500E+00\n";
  std::ofstream(root_ / "here" / "porosity.frac") << map;
  const rp_test::Snapshot before = rp_test::snapshot(root_ / "here");
  c = run(root_, "column_sweep", "--check --deck map.deck --dir here");
  EXPECT_EQ(c.exit_code, 0) << c.err;
  j = json::parse(c.out);
  EXPECT_EQ(j["map"]["cells"], 9);
  EXPECT_EQ(j["map"]["phiw"]["mean"], 0.25);
  EXPECT_EQ(j["inputs"]["map"]["path"], "porosity.frac");
  EXPECT_EQ(rp_test::changed(before, rp_test::snapshot(root_ / "here")), "");

  c = run(root_, "column_sweep", "--help");
  for (const char* part : {"--check         read the deck", "JSON keys: usable",
                           "warnings (file, line, field, text each)"})
    EXPECT_NE(c.out.find(part), std::string::npos) << part;

  c = run(root_, "column_sweep", "--check --summary s.json --deck band.deck");
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_NE(c.err.find("--check writes nothing: it takes no --summary"), std::string::npos);
  EXPECT_EQ(c.out, "");

  c = run(root_, "column_sweep", "--check --deck missing.deck");
  EXPECT_EQ(c.exit_code, 1);
  j = json::parse(c.out);
  EXPECT_EQ(j["status"], 1);
  EXPECT_TRUE(j["deck"].is_null());
  EXPECT_NE(j["message"].get<std::string>().find("cannot open the deck file missing.deck"),
            std::string::npos);
}

}  // namespace
