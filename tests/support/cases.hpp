// Access to the example cases under tests/cases: decks, expected values and
// expected files.
#pragma once

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/compare.hpp"

namespace rp_test {

inline std::string cases_dir() { return RP_CASES_DIR; }

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline nlohmann::json expected(const std::string& case_name) {
  return nlohmann::json::parse(read_file(cases_dir() + "/" + case_name + "/expected.json"));
}

// A JSON number, or one of the strings "NaN", "Infinity", "-Infinity".
inline double num(const nlohmann::json& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  return v.get<double>();
}

inline std::complex<double> cnum(const nlohmann::json& v) { return {num(v[0]), num(v[1])}; }

// A deck with its first line (the frequency) replaced.
inline std::string fmt_line1(const std::string& deck, double freq) {
  std::ostringstream s;
  s.precision(17);
  s << freq;
  return s.str() + deck.substr(deck.find('\n'));
}

// A deck with another grid (lines 5 and 6: nx, ny).
inline std::string with_grid(const std::string& deck, int nx, int ny) {
  std::istringstream in(deck);
  std::string line, out;
  for (int no = 1; std::getline(in, line); ++no)
    out += (no == 5 ? std::to_string(nx) : no == 6 ? std::to_string(ny) : line) + "\n";
  return out;
}

// Standard error of a run without its plausibility warnings ("warning in ..."
// lines), which come before the stop notice or the error message.
inline std::string without_warnings(const std::string& err) {
  std::string rest;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(at, 11, "warning in ") != 0) rest.append(err, at, end - at);
    at = end;
  }
  return rest;
}

// The status-40 cases (each has expected_files/) whose grid fits the 60 x 60
// cell arrays that the in-process tests use as they are.
inline std::vector<std::string> complete_cases() {
  return {"a_permafrost_uniform_20", "b_shaley_uniform_20_t", "c_permafrost_map_30",
          "f_1x1_permafrost",        "f_3x3_shaley",          "two_layer_permafrost_10x12",
          "e_permafrost_uniform_60"};
}

// Every status-40 case: those and the 61 x 61 one, which the programs run end
// to end.
inline std::vector<std::string> all_complete_cases() {
  std::vector<std::string> all = complete_cases();
  all.push_back("big_permafrost_61");
  return all;
}

// Tolerances of the plane-wave values, which are the accurate solution of
// each cell's dispersion problem: velocities relative 1e-9; 1000/Q relative
// 1e-6, absolute 1e-9 below 1e-3 (Q and the attenuations through their 1000/Q).
inline bool same_velocity(double got, double want) { return same_number(got, want, 1e-9); }
inline bool same_inv_q(double got, double want) { return same_number(got, want, 1e-6, 1e-9); }

}  // namespace rp_test
