// Comparison of program output with reference text: the text around numbers
// must match exactly, the numbers within a tolerance.
#pragma once

#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace rp_test {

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

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline bool same_number(double a, double b, double rel, double abs_floor = 0.0) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a - b) <= std::max(rel * std::fabs(b), abs_floor);
}

}  // namespace rp_test
