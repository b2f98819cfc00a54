// Comparison of program output with reference text: the text around numbers
// must match exactly, the numbers within a tolerance. The one number
// comparison of the tests, same_number, lives here.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace rp_test {

// The number that follows label in a report (NaN when the label is absent).
inline double value_after(const std::string& report, const std::string& label) {
  const auto at = report.find(label);
  if (at == std::string::npos) return std::nan("");
  const auto eol = report.find('\n', at);
  return std::strtod(report.substr(at + label.size(), eol - at - label.size()).c_str(), nullptr);
}

struct SplitLine {
  std::string skeleton;  // the line with every number replaced by '#'
  std::vector<double> numbers;
};

inline SplitLine split_numbers(const std::string& line) {
  static const std::regex num(
      R"((NaN|-?Infinity|[-+]?(\d+\.?\d*|\.\d+)([EeDd][-+]?\d+|[-+]\d{3})?))");
  SplitLine out;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), num); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    const auto pos = static_cast<std::size_t>(m.position());
    out.skeleton += line.substr(last, pos - last) + "#";
    std::string t = m.str();
    for (char& c : t)
      if (c == 'D' || c == 'd') c = 'E';
    if (t == "NaN")
      out.numbers.push_back(std::nan(""));
    else if (t == "Infinity")
      out.numbers.push_back(HUGE_VAL);
    else if (t == "-Infinity")
      out.numbers.push_back(-HUGE_VAL);
    else {
      // A three-digit exponent without its letter: 0.10000-299
      const auto sign = t.find_last_of("+-");
      if (sign != std::string::npos && sign > 0 && t.find('E') == std::string::npos)
        t = t.substr(0, sign) + 'E' + t.substr(sign);
      out.numbers.push_back(std::strtod(t.c_str(), nullptr));
    }
    last = pos + static_cast<std::size_t>(m.length());
  }
  out.skeleton += line.substr(last);
  return out;
}

// The line with every blank-delimited token that reads wholly as a number
// replaced by '#' (blanks kept), and those numbers in order.
inline SplitLine split_number_tokens(const std::string& line) {
  SplitLine out;
  std::size_t p = 0;
  while (p < line.size()) {
    if (line[p] == ' ') {
      out.skeleton += ' ';
      ++p;
      continue;
    }
    const std::size_t q = std::min(line.find(' ', p), line.size());
    const std::string tok = line.substr(p, q - p);
    char* end = nullptr;
    const double x = std::strtod(tok.c_str(), &end);
    if (end == tok.c_str() + tok.size()) {
      out.skeleton += '#';
      out.numbers.push_back(x);
    } else {
      out.skeleton += tok;
    }
    p = q;
  }
  return out;
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// |a - b| <= max(rel * |b|, abs_floor); both NaN, or equal infinities, count
// as the same number.
inline bool same_number(double a, double b, double rel, double abs_floor = 0.0) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= std::max(rel * std::fabs(b), abs_floor);
}

// Complex values by the modulus of their difference: |a - b| <= rel * |b|.
inline bool same_number(std::complex<double> a, std::complex<double> b, double rel) {
  return std::abs(a - b) <= rel * std::abs(b);
}

}  // namespace rp_test
