// --band --fast: every point's estimates and map entries agree within 1e-9
// (of the entry, of the map's largest entry) with the band that factors every
// point, for both rock models and both tests, whether a point was solved by
// GMRES on an earlier point's factors or, when that fails its check,
// factored; band.json says per point how, with its residual.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using rp_test::read_file;

namespace {

int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A patchy sample of each rock model: the permafrost map case, and the
// shaley-sand case with a map of two water porosities (a disc and a corner
// patch in a background) instead of its uniform field.
struct Sample {
  std::string program, deck, map_name, map;
};

Sample permafrost() {
  const std::string dir = rp_test::cases_dir() + "/c_permafrost_map_30/";
  return {"column_sweep_b", read_file(dir + "deck"), "porosity.frac",
          read_file(dir + "porosity.frac")};
}

Sample shaley() {
  std::istringstream in(read_file(rp_test::cases_dir() + "/b_shaley_uniform_20_t/deck"));
  std::string line, deck;
  for (int no = 1; std::getline(in, line); ++no) deck += (no == 8 ? "    1" : line) + "\n";
  std::string map;
  for (int k = 1; k <= 20; ++k)
    for (int j = 1; j <= 20; ++j) {
      const bool wet = (j - 10.5) * (j - 10.5) + (k - 10.5) * (k - 10.5) < 30 || (j < 5 && k > 14);
      map += std::to_string(j) + " " + std::to_string(k) + (wet ? " 0.2\n" : " 0.1\n");
    }
  return {"triplet_sweep", deck, "phiw_binary_patchy.dat", map};
}

// The deck with its band (lines 1 to 3).
std::string with_band(const std::string& deck, const std::string& f0, const std::string& f1,
                      int n) {
  std::istringstream in(deck);
  std::string line, out;
  for (int no = 1; std::getline(in, line); ++no)
    out += (no == 1 ? f0 : no == 2 ? f1 : no == 3 ? std::to_string(n) : line) + "\n";
  return out;
}

// Runs the band in a fresh folder dir; returns its band.json.
json run_band(const Sample& s, const std::string& deck, const fs::path& dir,
              const std::string& options) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / s.map_name) << s.map;
  std::ofstream(dir / "band_deck") << deck;
  const std::string cmd = "cd '" + dir.string() + "' && '" + RP_BINARY_DIR + "/apps/" + s.program +
                          "' --band " + options + " < band_deck > out.txt 2> err.txt";
  EXPECT_EQ(sh(cmd), 40) << read_file((dir / "err.txt").string());
  return json::parse(read_file((dir / "band.json").string()));
}

// One unit of the last digit printed in a number's text (1e-6 for
// 0.64042E-01).
double last_digit(const std::string& t) {
  const std::size_t e = t.find_first_of("eE");
  const std::string mantissa = t.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
  return std::pow(10.0, exponent - decimals);
}

std::vector<std::string> tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> v;
  for (std::string t; in >> t;) v.push_back(t);
  return v;
}

bool is_map(const std::string& f) {
  return f.size() > 4 && (f.compare(f.size() - 4, 4, "_map") == 0 || f.rfind("mod_", 0) == 0);
}

// The map's values (third column of "j k value" lines), the cells checked equal.
std::vector<double> map_values(const std::string& want, const std::string& got, double& largest) {
  const auto a = tokens(want), b = tokens(got);
  EXPECT_EQ(a.size(), b.size());
  std::vector<double> d;
  largest = 0;
  for (std::size_t i = 2; i < a.size() && i < b.size(); i += 3) {
    EXPECT_EQ(a[i - 2] + " " + a[i - 1], b[i - 2] + " " + b[i - 1]);
    const double x = std::strtod(a[i].c_str(), nullptr), y = std::strtod(b[i].c_str(), nullptr);
    largest = std::max(largest, std::fabs(x));
    d.push_back(std::fabs(x - y));
  }
  return d;
}

// Every number of the estimates, by its path.
void numbers(const json& j, const std::string& path,
             std::vector<std::pair<std::string, double>>& v) {
  if (j.is_object() || j.is_array()) {
    int i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i)
      numbers(*it, path + "/" + (j.is_object() ? it.key() : std::to_string(i)), v);
  } else if (j.is_number()) {
    v.emplace_back(path, j.get<double>());
  }
}

// Point folder by folder: the same files; map entries within 1e-9 of the
// map's largest entry, estimates within 1e-9 of themselves, the numbers of
// the other result files within 1e-9 or one unit of their last printed digit.
void expect_points_agree(const fs::path& want, const fs::path& got, int n) {
  for (int i = 1; i <= n; ++i) {
    const std::string name = (i < 10 ? "point_0" : "point_") + std::to_string(i);
    SCOPED_TRACE(name);
    std::set<std::string> a, b;
    for (const auto& e : fs::directory_iterator(want / name)) a.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(got / name)) b.insert(e.path().filename());
    ASSERT_EQ(a, b);
    for (const std::string& f : a) {
      SCOPED_TRACE(f);
      if (f == "report.txt" || f == "stderr.txt" || f == "deck") continue;
      const std::string x = read_file((want / name / f).string());
      const std::string y = read_file((got / name / f).string());
      if (f == "summary.json") {
        std::vector<std::pair<std::string, double>> ex, ey;
        numbers(json::parse(x)["estimates"], "", ex);
        numbers(json::parse(y)["estimates"], "", ey);
        ASSERT_EQ(ex.size(), ey.size());
        ASSERT_FALSE(ex.empty());
        for (std::size_t k = 0; k < ex.size(); ++k) {
          EXPECT_EQ(ex[k].first, ey[k].first);
          EXPECT_LE(std::fabs(ex[k].second - ey[k].second), 1e-9 * std::fabs(ex[k].second))
              << ex[k].first;
        }
      } else if (is_map(f)) {
        double largest = 0;
        const std::vector<double> d = map_values(x, y, largest);
        ASSERT_FALSE(d.empty());
        ASSERT_GT(largest, 0.0);
        for (double e : d) EXPECT_LE(e, 1e-9 * largest);
      } else {
        const auto tx = tokens(x), ty = tokens(y);
        ASSERT_EQ(tx.size(), ty.size());
        for (std::size_t k = 0; k < tx.size(); ++k) {
          if (tx[k] == ty[k]) continue;
          const double u = std::strtod(tx[k].c_str(), nullptr);
          const double v = std::strtod(ty[k].c_str(), nullptr);
          EXPECT_LE(std::fabs(u - v), std::max(1e-9 * std::fabs(u), 1.0001 * last_digit(tx[k])))
              << tx[k] << " against " << ty[k];
        }
      }
    }
  }
}

struct FastCase {
  std::string label;
  Sample (*sample)();
  std::string f0, f1;
  int points;
  std::string test;     // --test
  std::string options;  // besides --band --fast
  int min_krylov;       // points solved by GMRES, at least
  bool fallback;        // a GMRES that failed its check gives way to a factorization
};

void PrintTo(const FastCase& c, std::ostream* os) { *os << c.label; }

class FastBand : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastBand, EveryEstimateAndMapEntryWithin1e9OfTheFactoredBand) {
  const FastCase& c = GetParam();
  const Sample s = c.sample();
  const std::string deck = with_band(s.deck, c.f0, c.f1, c.points);
  const fs::path root =
      fs::temp_directory_path() / ("rp_fast_band_" + std::to_string(::getpid()) + "_" + c.label);
  const std::string test = " --test " + c.test;
  run_band(s, deck, root / "plain", test);
  const json b = run_band(s, deck, root / "fast", test + " --fast " + c.options);
  expect_points_agree(root / "plain", root / "fast", c.points);

  EXPECT_EQ(b["fast"], true);
  EXPECT_EQ(b["test"], c.test);
  ASSERT_EQ(b["points"].size(), static_cast<std::size_t>(c.points));
  int krylov = 0, fallbacks = 0;
  std::vector<std::string> methods;
  for (std::size_t i = 0; i < b["points"].size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i + 1));
    const json& p = b["points"][i];
    ASSERT_TRUE(p["solve"].is_object()) << p.dump();
    const json& v = p["solve"];
    EXPECT_LE(v["residual"].get<double>(), 1e-10);
    if (v["method"] == "krylov") {
      ++krylov;
      EXPECT_GT(v["iterations"].get<int>(), 0);
      EXPECT_EQ(v["solves"].get<int>(), v["iterations"].get<int>() + 1);
      EXPECT_LE(v["error_bound"].get<double>(), 1e-11);
      // the factors of an earlier point that was factored
      bool found = false;
      for (std::size_t k = 0; k < i; ++k)
        found = found || (b["points"][k]["freq"] == v["factors_freq"] &&
                          b["points"][k]["solve"]["method"] == "factored");
      EXPECT_TRUE(found) << v.dump();
    } else {
      EXPECT_EQ(v["method"], "factored");
      EXPECT_EQ(v["factors_freq"], p["freq"]);
      EXPECT_TRUE(v["error_bound"].is_null());
      // factored although the previous point left factors: a failed GMRES
      if (i > 0 && methods.back() == "krylov") ++fallbacks;
    }
    methods.push_back(v["method"]);
  }
  EXPECT_GE(krylov, c.min_krylov);
  if (c.min_krylov == 0) {
    EXPECT_EQ(krylov, 0);
  }
  if (c.fallback) {
    EXPECT_GE(fallbacks, 1);
  }
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, FastBand,
    ::testing::Values(
        // close points: every point after a worker's first by GMRES
        FastCase{"permafrost_specified", permafrost, "100", "1000", 6, "specified", "--fast-always",
                 4, false},
        FastCase{"permafrost_bonded", permafrost, "100", "1000", 6, "bonded", "--fast-always", 4,
                 false},
        FastCase{"shaley_specified", shaley, "100", "1000", 6, "specified", "--fast-always", 4,
                 false},
        FastCase{"shaley_bonded", shaley, "100", "1000", 6, "bonded", "--fast-always", 4, false},
        // points decades apart, one worker: GMRES fails far from its factors
        FastCase{"permafrost_far", permafrost, "1", "1e5", 12, "specified",
                 "--fast-always --jobs 1", 3, true},
        // without --fast-always a grid this small is factored point by point:
        // its factorization costs less than the solves of GMRES
        FastCase{"permafrost_cost", permafrost, "100", "1000", 6, "specified", "", 0, false}),
    [](const auto& info) { return info.param.label; });

}  // namespace
