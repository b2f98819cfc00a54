// The --band option: every point of a band gives the files, report and
// summary of a single run of its deck; one ordering per worker; a failed point
// is recorded while the others complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "core/records.hpp"
#include "driver/band.hpp"
#include "support/cases.hpp"
#include "support/folders.hpp"
#include "support/sanitizer.hpp"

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
  int jobs = 0;         // --jobs of the band (0: none)
};

void PrintTo(const BandCase& c, std::ostream* os) {
  *os << c.case_name << ", " << c.n_freq << " points" << (c.options.empty() ? "" : ", ")
      << c.options << (c.jobs > 0 ? ", --jobs " + std::to_string(c.jobs) : "");
}

class BandPoints : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandPoints, EachPointIsItsSingleRun) {
  const BandCase& c = GetParam();
  const std::string program = read_file(rp_test::cases_dir() + "/" + c.case_name + "/program");
  const std::string prog = program_path(program.substr(0, program.find('\n')));
  const fs::path root = scratch(c.case_name);
  const fs::path band = folder_with_maps(root / "band", c.case_name);
  write(root / "deck", band_deck(c.case_name, "1.0", "1.0e5", c.n_freq));
  const std::string jobs = c.jobs > 0 ? " --jobs " + std::to_string(c.jobs) : "";
  ASSERT_EQ(sh("cd '" + band.string() + "' && '" + prog + "' --band " + c.options + jobs + " < '" +
               (root / "deck").string() + "' > '" + (root / "out").string() + "' 2> '" +
               (root / "err").string() + "'"),
            40)
      << read_file((root / "err").string());
  EXPECT_EQ(read_file((root / "out").string()), "");
  // One progress line per finished point on standard error, counting up.
  const std::string err = read_file((root / "err").string());
  for (int k = 1; k <= c.n_freq; ++k) {
    const std::string line = program.substr(0, program.find('\n')) + ": " + std::to_string(k) +
                             " of " + std::to_string(c.n_freq) + " points done: point_0";
    EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.n_freq) << err;

  const nlohmann::json b = nlohmann::json::parse(read_file((band / "band.json").string()));
  ASSERT_EQ(b["points"].size(), static_cast<std::size_t>(c.n_freq));
  // One ordering per worker, whatever the number of points: two workers for
  // a small grid on any machine the tests run on, or --jobs of them, at most
  // one per point. A worker started after the others took every point
  // orders nothing.
  const int workers = b["workers"].get<int>();
  EXPECT_EQ(workers, c.jobs > 0 ? std::min(c.jobs, c.n_freq) : 2);
  ASSERT_EQ(b["orderings"].size(), static_cast<std::size_t>(workers));
  int orderings = 0;
  for (const auto& o : b["orderings"]) {
    EXPECT_LE(o.get<int>(), 1);
    if (c.jobs == 0) {
      EXPECT_EQ(o.get<int>(), 1);
    }
    orderings += o.get<int>();
  }
  EXPECT_GE(orderings, 1);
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
    // The progress line names it by the shortest text that reads back as it.
    const std::string at = " at " + rp::fmt_shortest(p["freq"].get<double>()) + " Hz, status";
    EXPECT_NE(err.find(name + at), std::string::npos) << at << " in\n" << err;
    EXPECT_EQ(std::strtod(rp::fmt_shortest(p["freq"].get<double>()).c_str(), nullptr),
              p["freq"].get<double>());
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

INSTANTIATE_TEST_SUITE_P(
    Decks, BandPoints,
    ::testing::Values(BandCase{"f_3x3_shaley", 4, ""}, BandCase{"c_permafrost_map_30", 3, ""},
                      BandCase{"f_3x3_shaley", 4, "--test bonded"},
                      BandCase{"c_permafrost_map_30", 3, "--test bonded"},
                      BandCase{"f_3x3_shaley", 4, "", 1},
                      BandCase{"f_3x3_shaley", 4, "--test bonded", 3},
                      BandCase{"c_permafrost_map_30", 3, "", 8},
                      // the supernodal solver: a point after the first
                      // assembles into the matrix it kept
                      BandCase{"c_permafrost_map_30", 3, "--ordering nd"},
                      BandCase{"c_permafrost_map_30", 3, "--test bonded --ordering nd", 1},
                      BandCase{"big_permafrost_61", 2, "", 1}),
    [](const auto& info) {
      const std::string& o = info.param.options;
      return info.param.case_name + (o.find("bonded") != std::string::npos ? "_bonded" : "") +
             (o.find("--ordering nd") != std::string::npos ? "_nd" : "") +
             (info.param.jobs > 0 ? "_jobs" + std::to_string(info.param.jobs) : "");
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
  EXPECT_NE(err.find("column_sweep: point point_02 at 100 Hz ended with status 2: output error: "
                     "cannot use the folder point_02"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("point point_01"), std::string::npos) << err;
  EXPECT_EQ(err.find("point point_03"), std::string::npos) << err;
  const nlohmann::json b = nlohmann::json::parse(read_file((root / "band_summary.json").string()));
  EXPECT_EQ(b["status"], 2);
  const int want[] = {40, 2, 40};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(b["points"][static_cast<std::size_t>(i)]["status"], want[i]);
  for (const char* ok : {"point_01", "point_03"}) {
    EXPECT_EQ(read_file((band / ok / "stderr.txt").string()), "STOP 40\n");
    EXPECT_TRUE(fs::exists(band / ok / "vp_eq.phiw"));
  }
  EXPECT_FALSE(fs::exists(band / "band.json"));
  fs::remove_all(root);
}

// ---- the band folder and its points' folders ---------------------------------------

using rp_test::changed;
using rp_test::snapshot;
using rp_test::Snapshot;

// A point folder's files, the report without its running time and the
// summary without its times (the only bytes that differ between two runs of
// one deck).
Snapshot comparable(const fs::path& dir) {
  Snapshot s = rp_test::without_partial(snapshot(dir));
  for (auto& [name, text] : s) {
    const std::string base = fs::path(name).filename().string();
    if (base == "report.txt") text = without_running_time(text);
    if (base == "summary.json" && !text.empty()) {
      nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      if (!j.is_discarded()) {
        j.erase("times");
        text = j.dump();
      }
    }
    if (base == "band.json" && !text.empty()) {
      nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
      if (!j.is_discarded()) {
        j.erase("workers");
        j.erase("orderings");
        text = j.dump();
      }
    }
  }
  return s;
}

// The files of point folder name (relative names) in a folder's snapshot.
Snapshot point_files(const Snapshot& all, const std::string& name) {
  Snapshot s;
  for (const auto& [rel, text] : all)
    if (rel.rfind(name + "/", 0) == 0) s[rel.substr(name.size() + 1)] = text;
  return s;
}

int band_in(const fs::path& dir, const fs::path& deck, const std::string& shell = {},
            const fs::path& err = {}) {
  return sh("cd '" + dir.string() + "' && " + shell + " '" + program_path("column_sweep") +
            "' --band --deck '" + deck.string() + "' > /dev/null 2> '" +
            (err.empty() ? std::string("/dev/null") : err.string()) + "'");
}

// Decks and folders that a band refuses before any point runs: nothing in the
// band folder changes, and the message names the cause.
TEST(Band, RefusedBeforeAnyPointRunsTouchesNothing) {
  const fs::path root = scratch("refused");
  const fs::path band = folder_with_maps(root / "band", "f_3x3_shaley");
  write(root / "earlier.deck", band_deck("f_3x3_shaley", "10.0", "1000.0", 2));
  ASSERT_EQ(band_in(band, root / "earlier.deck"), 40);
  struct Case {
    const char* name;
    std::string deck;
    std::string shell;  // limits of the run's shell
    bool lock;          // another run holds the band folder
    int exit_code;
    std::string message;
  };
  const std::string map_deck = [] {
    std::string d = band_deck("f_3x3_shaley", "10.0", "1000.0", 3);
    const std::size_t at = [&] {
      std::size_t p = 0;
      for (int i = 0; i < 7; ++i) p = d.find('\n', p) + 1;
      return p;
    }();
    return d.replace(at, d.find('\n', at) - at, "    1");  // model = 1: a map file
  }();
  const std::vector<Case> cases = {
      {"band end at 0 Hz",
       band_deck("f_3x3_shaley", "10.0", "0.0", 4),
       {},
       false,
       1,
       "input error in ../deck, line 2, field freq_max: found 0, expected a band end above 0 Hz "
       "(--band with n_freq = 4)"},
      {"band start at 0 Hz",
       band_deck("f_3x3_shaley", "0.0", "100.0", 3),
       {},
       false,
       1,
       "input error in ../deck, line 1, field freq: found 0, expected a band start above 0 Hz"},
      {"n_freq beyond memory", band_deck("f_3x3_shaley", "10.0", "100.0", 2147483647),
       "ulimit -v 4000000;", false, 1,
       "input error in ../deck, line 3, field n_freq: found 2147483647, expected a band whose "
       "points fit in memory"},
      {"1e8 points under an address-space limit",
       band_deck("f_3x3_shaley", "10.0", "100.0", 100000000), "ulimit -v 2000000;", false, 1,
       "input error in ../deck, line 3, field n_freq: found 100000000, expected a band whose "
       "points fit in memory"},
      {"map file missing",
       map_deck,
       {},
       false,
       1,
       "input error: cannot open the porosity map file porosity.frac"},
      {"folder held by another run",
       band_deck("f_3x3_shaley", "10.0", "1000.0", 3),
       {},
       true,
       2,
       "output error: the run folder " + fs::canonical(band).string() +
           " is in use by another run"},
  };
  fs::remove(band / "porosity.frac");
  const Snapshot without_map = snapshot(band);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sanitizer's shadow memory does not fit under an address-space limit.
    if (rp_test::kAddressSanitizer && c.shell.find("ulimit -v") != std::string::npos) continue;
    write(root / "deck", c.deck);
    int fd = -1;
    if (c.lock) {
      fd = ::open(band.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const int rc = band_in(band, "../deck", c.shell, root / "err");
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(rc, c.exit_code);
    const std::string err = rp_test::without_warnings(read_file((root / "err").string()));
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(changed(without_map, snapshot(band)), "");
  }
  fs::remove_all(root);
}

// Symbolic links at the names of a point's files are replaced; what they
// point to is never written.
TEST(Band, LinksInAPointFolderAreReplacedNotWrittenThrough) {
  const fs::path root = scratch("links");
  const fs::path band = folder_with_maps(root / "band", "f_3x3_shaley");
  write(root / "deck", band_deck("f_3x3_shaley", "10.0", "1000.0", 2));
  ASSERT_EQ(band_in(band, root / "deck"), 40);
  write(root / "target", "keep me\n");
  const char* names[] = {"report.txt", "stderr.txt", "deck", "summary.json", "fort.54"};
  for (const char* f : names) {
    fs::remove(band / "point_01" / f);
    fs::create_symlink(root / "target", band / "point_01" / f);
  }
  fs::remove(band / "band.json");
  fs::create_symlink(root / "target", band / "band.json");
  ASSERT_EQ(band_in(band, root / "deck"), 40);
  EXPECT_EQ(read_file((root / "target").string()), "keep me\n");
  for (const char* f : names) {
    EXPECT_FALSE(fs::is_symlink(band / "point_01" / f)) << f;
    EXPECT_TRUE(fs::is_regular_file(band / "point_01" / f)) << f;
  }
  EXPECT_FALSE(fs::is_symlink(band / "band.json"));
  fs::remove_all(root);
}

// Bands killed at spread moments (their final moves slowed) and bands that
// run out of disk: each point folder holds either the earlier band's point
// or the new band's complete point, once the journal a kill may leave is
// completed by the next run in that folder; never a mix.
TEST(Band, KilledOrFullDiskBandsLeaveEachPointAsItWasOrComplete) {
  const fs::path root = scratch("killed");
  const fs::path earlier_dir = folder_with_maps(root / "earlier", "f_3x3_shaley");
  write(root / "a.deck", band_deck("f_3x3_shaley", "10.0", "1000.0", 3));
  ASSERT_EQ(band_in(earlier_dir, root / "a.deck"), 40);
  const Snapshot earlier = comparable(earlier_dir);
  const fs::path complete_dir = folder_with_maps(root / "complete", "f_3x3_shaley");
  write(root / "b.deck", band_deck("f_3x3_shaley", "20.0", "2000.0", 3));
  ASSERT_EQ(band_in(complete_dir, root / "b.deck"), 40);
  const Snapshot complete = comparable(complete_dir);
  write(root / "garbage.deck", "not a deck\n");

  int mixed_before_completion = 0, points_checked = 0;
  auto check_points = [&](const fs::path& d, const std::string& what) {
    for (const char* p : {"point_01", "point_02", "point_03"}) {
      SCOPED_TRACE(what + ", " + p);
      const fs::path point = d / p;
      if (!fs::exists(point)) {
        ADD_FAILURE() << "no folder";
        continue;
      }
      const Snapshot raw = point_files(comparable(d), p);
      const bool journal = fs::exists(point / ".rocklab-partial" / "moves");
      if (journal && !changed(point_files(earlier, p), raw).empty() &&
          !changed(point_files(complete, p), raw).empty())
        ++mixed_before_completion;
      // The next run in the point folder completes a journal left behind,
      // then refuses its own deck.
      EXPECT_EQ(sh("cd '" + point.string() + "' && '" + program_path("column_sweep") + "' < '" +
                   (root / "garbage.deck").string() + "' > /dev/null 2>&1"),
                1);
      const Snapshot now = point_files(comparable(d), p);
      const bool as_it_was = changed(point_files(earlier, p), now).empty();
      const bool is_complete = changed(point_files(complete, p), now).empty();
      EXPECT_TRUE(as_it_was || is_complete)
          << "differs from the earlier point in:" << changed(point_files(earlier, p), now)
          << "\nand from the complete point in:" << changed(point_files(complete, p), now);
      ++points_checked;
    }
  };

#ifdef RP_SLOW_RENAME
  for (int i = 0; i < 16; ++i) {
    const fs::path d = root / ("kill" + std::to_string(i));
    fs::copy(earlier_dir, d, fs::copy_options::recursive);
    const pid_t pid = rp_test::start_slowed(
        d, {program_path("column_sweep"), "--band", "--deck", (root / "b.deck").string()},
        "/dev/null", 5);
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(i * 15000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    check_points(d, "killed after " + std::to_string(i * 15) + " ms");
    // band.json is the earlier band's or the new one's, whole.
    const Snapshot now = comparable(d);
    EXPECT_TRUE(now.at("band.json") == earlier.at("band.json") ||
                now.at("band.json") == complete.at("band.json"));
    fs::remove_all(d);
  }
  EXPECT_GT(mixed_before_completion, 0) << "no kill landed during a point's moves";
#endif
  // A disk that fills up: every file beyond the limit fails to be written.
  int disk_full = 0;
  for (int blocks : {1, 4, 8, 16, 24, 32, 48}) {
    const fs::path d = root / ("full" + std::to_string(blocks));
    fs::copy(earlier_dir, d, fs::copy_options::recursive);
    const int rc =
        band_in(d, root / "b.deck", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + ";");
    EXPECT_TRUE(rc == 2 || rc == 40) << rc;
    disk_full += rc == 2;
    check_points(d, "file-size limit of " + std::to_string(blocks) + " blocks");
    fs::remove_all(d);
  }
  EXPECT_GT(disk_full, 2) << "bands that ran out of disk";
  EXPECT_GT(points_checked, 20);
  fs::remove_all(root);
}

// ---- the band rule in rocklab -----------------------------------------------------------

// rocklab's log_band (python/rocklab/band.py) gives the doubles of
// band_frequency bit for bit, so that `rocklab sweep` and a study run the
// frequencies --band runs: random bands of 2 to 60 points over the deck's
// range of frequencies and beyond it, rising and falling, and bands whose ends
// are one apart. The bands go to Python as exact hexadecimal doubles and the
// points come back so.
TEST(BandRule, RocklabComputesTheProgramsFrequenciesBitForBit) {
  struct Band {
    double freq, freq_max;
    int n;
  };
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> deck_range(-6.0, 9.0), wide(-300.0, 300.0);
  std::uniform_int_distribution<int> points(2, 60);
  std::vector<Band> bands;
  for (int b = 0; b < 20000; ++b) {
    const bool in_deck_range = b % 4 != 3;
    auto end = [&] { return std::pow(10.0, in_deck_range ? deck_range(gen) : wide(gen)); };
    Band band{end(), end(), points(gen)};
    if (b % 50 == 7) band.freq_max = band.freq;
    if (b % 50 == 8) band.freq_max = std::nextafter(band.freq, 2 * band.freq);
    bands.push_back(band);
  }
  const fs::path dir = scratch("rule");
  fs::create_directories(dir);
  {
    std::ofstream in(dir / "bands.txt");
    char text[128];
    for (const Band& b : bands) {
      std::snprintf(text, sizeof text, "%a %a %d\n", b.freq, b.freq_max, b.n);
      in << text;
    }
  }
  const std::string python = RP_PYTHON;
  const std::string script =
      "import sys\n"
      "from rocklab.band import log_band\n"
      "for line in sys.stdin:\n"
      "    f, f_max, n = line.split()\n"
      "    band = log_band(float.fromhex(f), float.fromhex(f_max), int(n))\n"
      "    print(' '.join(x.hex() for x in band))\n";
  write(dir / "rule.py", script);
  const int rc = sh("PYTHONPATH='" + std::string(RP_SOURCE_DIR) + "/python' '" +
                    (python.empty() ? std::string("python3") : python) + "' '" +
                    (dir / "rule.py").string() + "' < '" + (dir / "bands.txt").string() + "' > '" +
                    (dir / "points.txt").string() + "' 2> '" + (dir / "err.txt").string() + "'");
  ASSERT_EQ(rc, 0) << read_file((dir / "err.txt").string());
  std::istringstream out(read_file((dir / "points.txt").string()));
  std::string line;
  std::size_t compared = 0, differing = 0;
  std::string first_difference;
  for (const Band& b : bands) {
    ASSERT_TRUE(std::getline(out, line)) << "rocklab gave fewer bands than asked for";
    std::istringstream words(line);
    std::string word;
    int k = 0;
    for (; words >> word; ++k) {
      ASSERT_LT(k, b.n) << line;
      const double want = rp::band_frequency(b.freq, b.freq_max, b.n, k);
      const double got = std::strtod(word.c_str(), nullptr);
      ++compared;
      if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want)) {
        if (differing++ == 0) {
          char text[256];
          std::snprintf(text, sizeof text, "band %a .. %a of %d points, point %d: %a, not %a",
                        b.freq, b.freq_max, b.n, k, got, want);
          first_difference = text;
        }
      }
    }
    EXPECT_EQ(k, b.n) << line;
  }
  EXPECT_FALSE(std::getline(out, line)) << "rocklab gave more bands than asked for";
  EXPECT_EQ(differing, 0u) << "of " << compared << " points; the first: " << first_difference;
  EXPECT_GT(compared, 20000u * 2);
  fs::remove_all(dir);
}

}  // namespace
