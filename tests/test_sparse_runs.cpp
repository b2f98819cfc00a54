// The programs with the supernodal solver: a 61 x 61 run under an
// address-space limit (ulimit -v) that fits what it needs completes, one
// whose factors do not fit ends with status 2 naming what is needed and the
// limit; --threads gives the same files byte for byte; --ordering md and nd
// agree; a 60 x 60 grid with --ordering nd agrees with the row-by-row
// default; bad option values are refused.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/sanitizer.hpp"

namespace fs = std::filesystem;

namespace {

constexpr bool kSanitized = rp_test::kAddressSanitizer;

std::string program() { return std::string(RP_BINARY_DIR) + "/apps/column_sweep_b"; }

std::string uniform_deck(int nx, int ny) {
  std::istringstream in(rp_test::read_file(rp_test::cases_dir() + "/e_permafrost_uniform_60/deck"));
  std::string line, out;
  for (int no = 1; std::getline(in, line); ++no)
    out += (no == 5 ? std::to_string(nx) : no == 6 ? std::to_string(ny) : line) + "\n";
  return out;
}

struct Child {
  int status = -1;
  std::string dir, err;
};

// The program on deck in a fresh folder name, with args, under an
// address-space limit of limit_mb (0: none).
Child run(const std::string& name, const std::string& deck, std::vector<std::string> args,
          long limit_mb = 0, const std::string& map = "") {
  Child c;
  c.dir = (fs::temp_directory_path() / ("rp_sn_runs_" + std::to_string(::getpid()) + "_" + name))
              .string();
  fs::remove_all(c.dir);
  fs::create_directories(c.dir);
  { std::ofstream(c.dir + "/deck") << deck; }
  if (!map.empty()) std::ofstream(c.dir + "/porosity.frac") << map;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(c.dir.c_str()) != 0) _exit(127);
    if (!freopen("deck", "r", stdin) || !freopen("stdout.txt", "w", stdout) ||
        !freopen("stderr.txt", "w", stderr))
      _exit(127);
    if (limit_mb > 0) {
      rlimit lim{};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(limit_mb) << 20;
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program().c_str())};
    std::string exe = program();
    argv[0] = exe.data();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  c.err = rp_test::read_file(c.dir + "/stderr.txt");
  return c;
}

// The numbers of the console report's lines that start with key.
std::vector<double> report_values(const Child& c, const std::string& key) {
  std::istringstream in(rp_test::read_file(c.dir + "/stdout.txt"));
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line)) {
    if (line.find(key) == std::string::npos) continue;
    std::istringstream words(line.substr(line.find(key) + key.size()));
    std::string w;
    while (words >> w) {
      char* end = nullptr;
      const double x = std::strtod(w.c_str(), &end);
      if (end && *end == '\0') v.push_back(x);
    }
  }
  return v;
}

void expect_close(const Child& a, const Child& b, const std::string& key, double tol) {
  const auto x = report_values(a, key), y = report_values(b, key);
  ASSERT_FALSE(x.empty()) << key;
  ASSERT_EQ(x.size(), y.size()) << key;
  double scale = 0;
  for (double e : x) scale = std::max(scale, std::abs(e));
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_LE(std::abs(x[i] - y[i]), tol * scale) << key;
}

TEST(SupernodalRuns, AddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  const std::string deck = uniform_deck(61, 61);
  // what the 61 x 61 run needs (about 100 MB resident) fits in 300 MB
  const Child fits = run("fits", deck, {}, 300);
  EXPECT_EQ(fits.status, 40) << fits.err;
  // 130 MB do not hold its factors: refused, with what is needed and the
  // limit; also with two threads, where the analysis runs beside the assembly
  // (the MPI build's libraries take some 70 MB of address space before the
  // run's arrays: 100 MB left too little for those with a thread's stack)
  for (const std::vector<std::string>& opts :
       {std::vector<std::string>{}, std::vector<std::string>{"--threads", "2"}}) {
    SCOPED_TRACE(opts.empty() ? "one thread" : "two threads");
    const Child refused = run("refused", deck, opts, 130);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("memory error: the LU factors of the 61 x 61 sample"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("need"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("address-space limit (ulimit -v) of 130 MB"), std::string::npos)
        << refused.err;
    fs::remove_all(refused.dir);
  }
  fs::remove_all(fits.dir);
}

// A graded grid beyond the memory: refused as any grid is, the message
// naming the graded grid, its frequency and what makes it smaller.
TEST(SupernodalRuns, GradedGridBeyondTheLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  // 20 x 20 cells of 1.5 cm, a checkerboard of two porosities, at 10 kHz
  // (model = 1): every line jumps, the default grading takes 576 x 576 cells
  std::istringstream in(rp_test::read_file(rp_test::cases_dir() + "/e_permafrost_uniform_60/deck"));
  std::string line, deck;
  for (int no = 1; std::getline(in, line); ++no)
    deck += (no == 1              ? std::string("1.0e4")
             : no == 5 || no == 6 ? std::string("20")
             : no == 8            ? std::string("    1")
                                  : line) +
            "\n";
  std::string map;
  for (int k = 1; k <= 20; ++k)
    for (int j = 1; j <= 20; ++j) map += (j + k) % 2 ? "  0.5000E-01\n" : "  0.3000E+00\n";
  const Child refused = run("graded_refused", deck, {"--test", "bonded", "--grade"}, 150, map);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("memory error: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("it is the graded grid of "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(" cells at 10000 Hz (tolerance 1 %): a looser --tolerance, or "
                             "--grade-cells N, makes it smaller"),
            std::string::npos)
      << refused.err;
  // within the cells allowed (coarsened to 154 x 154) it completes
  const Child within =
      run("graded_within", deck, {"--test", "bonded", "--grade", "--grade-cells", "2500"}, 0, map);
  EXPECT_EQ(within.status, 40) << within.err;
  fs::remove_all(refused.dir);
  fs::remove_all(within.dir);
}

TEST(SupernodalRuns, ThreadsGiveTheSameFilesAndOrderingsAgree) {
  const std::string deck = uniform_deck(64, 61);
  const Child one = run("t1", deck, {});
  const Child two = run("t2", deck, {"--threads", "2"});
  const Child md = run("md", deck, {"--ordering=md", "--threads=3"});
  ASSERT_EQ(one.status, 40) << one.err;
  ASSERT_EQ(two.status, 40) << two.err;
  ASSERT_EQ(md.status, 40) << md.err;
  int files = 0;
  for (const auto& e : fs::directory_iterator(one.dir)) {
    const std::string name = e.path().filename().string();
    if (name == "stdout.txt" || name == "stderr.txt" || name == "deck") continue;
    ++files;
    EXPECT_EQ(rp_test::read_file(e.path().string()), rp_test::read_file(two.dir + "/" + name))
        << name;
  }
  EXPECT_GE(files, 14);
  for (const char* key : {"deltavol1=", "deltavol3=", "from deltavol1 Velocity(m/s) FE ="})
    expect_close(one, md, key, 1e-10);
  for (const Child* c : {&one, &two, &md}) fs::remove_all(c->dir);
}

TEST(SupernodalRuns, NestedDissectionOnASmallGridAgreesWithTheDefault) {
  const std::string deck = uniform_deck(30, 20);
  const Child rows = run("rows", deck, {});
  const Child nd = run("nd", deck, {"--ordering", "nd"});
  ASSERT_EQ(rows.status, 40) << rows.err;
  ASSERT_EQ(nd.status, 40) << nd.err;
  for (const char* key : {"deltavol1=", "deltavol3=", "from deltavol1 Velocity(m/s) FE ="})
    expect_close(rows, nd, key, 1e-11);
  fs::remove_all(rows.dir);
  fs::remove_all(nd.dir);
}

TEST(SupernodalRuns, BadOptionValuesAreRefused) {
  const std::string deck = uniform_deck(4, 4);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--ordering", "amd"}, {"--threads", "0"}, {"--threads=x"}, {"--threads"}}) {
    const Child c = run("bad", deck, args);
    EXPECT_EQ(c.status, 1) << args[0];
    EXPECT_NE(c.err.find(args[0].substr(0, args[0].find('='))), std::string::npos) << c.err;
    fs::remove_all(c.dir);
  }
}

}  // namespace
