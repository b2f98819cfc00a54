// The --band option: every point of a band gives the files, report and
// summary of a single run of its deck; one ordering per worker; a failed point
// is recorded while the others complete.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/cases.hpp"

namespace fs = std::filesystem;
using rp_test::read_file;

namespace {

int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string program_path(const std::string& program) {
  return std::string(RP_BINARY_DIR) + "/apps/" + program;
}

// The case's deck with the band set (lines 1 to 3: freq, freq_max, n_freq).
std::string band_deck(const std::string& case_name, const char* freq, const char* freq_max,
                      int n_freq) {
  std::istringstream in(read_file(rp_test::cases_dir() + "/" + case_name + "/deck"));
  std::string line, out;
  for (int no = 1; std::getline(in, line); ++no)
    out += (no == 1 ? freq : no == 2 ? freq_max : no == 3 ? std::to_string(n_freq) : line) + "\n";
  return out;
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder holding the case's map files.
fs::path folder_with_maps(const fs::path& dir, const std::string& case_name) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path src = fs::path(rp_test::cases_dir()) / case_name;
  for (const char* map : {"porosity.frac", "phiw_binary_patchy.dat"})
    if (fs::exists(src / map)) fs::copy_file(src / map, dir / map);
  return dir;
}

std::string without_running_time(const std::string& report) {
  std::istringstream in(report);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("running time=") == std::string::npos) out += line + "\n";
  return out;
}

nlohmann::json summary_without_times(const fs::path& p) {
  nlohmann::json j = nlohmann::json::parse(read_file(p.string()));
  j.erase("times");
  return j;
}

fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() / ("rp_band_" + std::to_string(::getpid()) + "_" + name);
}

struct BandCase {
  std::string case_name;
  int n_freq;
  std::string options;  // given to the band and to each single run
};

void PrintTo(const BandCase& c, std::ostream* os) {
  *os << c.case_name << ", " << c.n_freq << " points" << (c.options.empty() ? "" : ", ")
      << c.options;
}

class BandPoints : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandPoints, EachPointIsItsSingleRun) {
  const BandCase& c = GetParam();
  const std::string program = read_file(rp_test::cases_dir() + "/" + c.case_name + "/program");
  const std::string prog = program_path(program.substr(0, program.find('\n')));
  const fs::path root = scratch(c.case_name);
  const fs::path band = folder_with_maps(root / "band", c.case_name);
  write(root / "deck", band_deck(c.case_name, "1.0", "1.0e5", c.n_freq));
  ASSERT_EQ(sh("cd '" + band.string() + "' && '" + prog + "' --band " + c.options + " < '" +
               (root / "deck").string() +
               "' > '" + (root / "out").string() + "' 2> '" + (root / "err").string() + "'"),
            40)
      << read_file((root / "err").string());
  EXPECT_EQ(read_file((root / "out").string()), "");

  const nlohmann::json b = nlohmann::json::parse(read_file((band / "band.json").string()));
  ASSERT_EQ(b["points"].size(), static_cast<std::size_t>(c.n_freq));
  // One ordering per worker, whatever the number of points.
  const int workers = b["workers"].get<int>();
  EXPECT_EQ(workers, 2);  // a small grid on any machine the tests run on
  ASSERT_EQ(b["orderings"].size(), static_cast<std::size_t>(workers));
  for (const auto& o : b["orderings"]) EXPECT_EQ(o.get<int>(), 1);
  EXPECT_EQ(b["test"], c.options.find("bonded") != std::string::npos ? "bonded" : "specified");

  for (int i = 0; i < c.n_freq; ++i) {
    SCOPED_TRACE("point " + std::to_string(i + 1));
    const nlohmann::json& p = b["points"][static_cast<std::size_t>(i)];
    const std::string name = "point_0" + std::to_string(i + 1);
    EXPECT_EQ(p["folder"], name);
    EXPECT_EQ(p["status"], 40);
    // The point's frequency, by the sweep formula, is line 1 of its deck.
    const double want = std::pow(10.0, 0.0 + i * (5.0 - 0.0) / (c.n_freq - 1));
    const fs::path point = band / name;
    const std::string deck = read_file((point / "deck").string());
    EXPECT_NEAR(std::strtod(deck.c_str(), nullptr), want, 1e-12 * want);
    EXPECT_EQ(std::strtod(deck.c_str(), nullptr), p["freq"].get<double>());
    EXPECT_EQ(deck.substr(deck.find('\n')), band_deck(c.case_name, "", "1.0e5", c.n_freq));

    // The single run of the point's deck in a folder of its own.
    const fs::path single = folder_with_maps(root / ("single_" + name), c.case_name);
    fs::copy_file(point / "deck", single / "deck");
    ASSERT_EQ(sh("cd '" + single.string() + "' && '" + prog + "' " + c.options +
                 " --deck deck --summary summary.json > report.txt 2> stderr.txt"),
              40);
    std::set<std::string> band_files, single_files;
    for (const auto& e : fs::directory_iterator(point)) band_files.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(single)) single_files.insert(e.path().filename());
    for (const char* map : {"porosity.frac", "phiw_binary_patchy.dat"}) single_files.erase(map);
    EXPECT_EQ(band_files, single_files);
    for (const std::string& f : single_files) {
      SCOPED_TRACE(f);
      const std::string got = read_file((point / f).string());
      const std::string want_text = read_file((single / f).string());
      if (f == "report.txt")
        EXPECT_EQ(without_running_time(got), without_running_time(want_text));
      else if (f == "summary.json")
        EXPECT_EQ(summary_without_times(point / f), summary_without_times(single / f));
      else
        EXPECT_EQ(got, want_text);
    }
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Decks, BandPoints,
                         ::testing::Values(BandCase{"f_3x3_shaley", 4, ""},
                                           BandCase{"c_permafrost_map_30", 3, ""},
                                           BandCase{"f_3x3_shaley", 4, "--test bonded"},
                                           BandCase{"c_permafrost_map_30", 3, "--test bonded"}),
                         [](const auto& info) {
                           return info.param.case_name +
                                  (info.param.options.empty() ? "" : "_bonded");
                         });

// A point whose folder cannot be made fails with status 2; the others
// complete, the band ends with the failed point's status and names it.
TEST(Band, FailedPointRecordedOthersComplete) {
  const fs::path root = scratch("failing");
  const fs::path band = folder_with_maps(root / "band", "f_3x3_shaley");
  write(root / "deck", band_deck("f_3x3_shaley", "10.0", "1000.0", 3));
  write(band / "point_02", "a file where the folder would go\n");
  const int rc = sh("cd '" + band.string() + "' && '" + program_path("column_sweep") +
                    "' --band --deck ../deck --summary ../band_summary.json 2> ../err");
  EXPECT_EQ(rc, 2);
  const std::string err = read_file((root / "err").string());
  EXPECT_NE(err.find("point_02"), std::string::npos) << err;
  EXPECT_EQ(err.find("point_01"), std::string::npos) << err;
  const nlohmann::json b = nlohmann::json::parse(read_file((root / "band_summary.json").string()));
  EXPECT_EQ(b["status"], 2);
  const int want[] = {40, 2, 40};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b["points"][static_cast<std::size_t>(i)]["status"], want[i]);
  for (const char* ok : {"point_01", "point_03"}) {
    EXPECT_EQ(read_file((band / ok / "stderr.txt").string()), "STOP 40\n");
    EXPECT_TRUE(fs::exists(band / ok / "vp_eq.phiw"));
  }
  EXPECT_FALSE(fs::exists(band / "band.json"));
  fs::remove_all(root);
}

}  // namespace
