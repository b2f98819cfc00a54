// Read forms of the program's input: free-format (list) input and the
// fixed-column forms Iw and Gw.d / Ew.d. Every failure is an input error whose
// message names the file, the line, the field, the text found and what was
// expected.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rp {

// A warning as printed, kept for the run's summary.
struct ReadWarning {
  std::string file;
  int line = 0;
  std::string field;
  std::string text;
};

// Sequential lines of a text source, with its name and the current line number.
class LineReader {
 public:
  // Longest line kept; a longer line is an input error (a deck or map line
  // never comes near it, and a source without line ends cannot fill memory).
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;
  // Most blank lines a free-format value may be preceded by; more is an
  // input error, so that an endless blank input ends.
  static constexpr int kMaxBlankLines = 10000;

  LineReader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}
  // Next line; false at the end of input or on a read error. A line beyond
  // kMaxLine characters is cut there and too_long() is set.
  bool next(std::string& line);
  bool too_long() const { return too_long_; }
  int line_no() const { return line_no_; }
  const std::string& name() const { return name_; }
  // True after a read error (not the end of the input). Standard input, read
  // through the C stream, reports its errors there.
  bool failed() const;

  // Every byte consumed (each line with its line end) is also given to f.
  void observe(std::function<void(std::string_view)> f) { observer_ = std::move(f); }

  // Whether the last fixed-column field read was all blank (it reads as 0).
  bool last_field_blank() const { return last_blank_; }
  void set_last_field_blank(bool b) { last_blank_ = b; }

  // Plausibility warnings go to f (none when null).
  void warn_to(std::FILE* f) { warnings_ = f; }
  // Every warning printed is also added to v (none when null).
  void keep_warnings(std::vector<ReadWarning>* v) { kept_ = v; }
  // "warning in NAME, line L, field F: text" on the warning stream; after
  // kMaxWarningsPerField warnings of one field the rest are counted only.
  void warn(int line, std::string_view field, const std::string& text);
  static constexpr int kMaxWarningsPerField = 3;

 private:
  std::istream& in_;
  std::FILE* warnings_ = nullptr;
  std::vector<ReadWarning>* kept_ = nullptr;
  std::function<void(std::string_view)> observer_;
  std::map<std::string, int, std::less<>> warned_;
  std::string name_;
  int line_no_ = 0;
  bool too_long_ = false;
  bool last_blank_ = false;
};

// Free-format: the first value found from the next line on (empty lines are
// skipped, at most kMaxBlankLines of them); values are separated by blanks or
// commas; the rest of the line is ignored. A real that is NaN, infinite or
// beyond the range of a double is an input error.
long long read_int_free(LineReader& in, std::string_view field);
double read_real_free(LineReader& in, std::string_view field);
// Free-format record of three values: integer, integer, real.
void read_triple_free(LineReader& in, std::string_view field, long long& i1, long long& i2,
                      double& x);

// "(iW)": an integer from columns 1..w of the next line; blanks ignored, an
// all-blank field reads 0.
long long read_int_fixed(LineReader& in, std::string_view field, int w);
// "(gW.D)" / "(eW.D)": a real from columns 1..w of the next line; blanks
// ignored, an all-blank field reads 0, a number without a decimal point gets
// d implied decimals (with a warning, since that is rarely what was meant).
// NaN, infinite or overflowing values are input errors.
double read_real_fixed(LineReader& in, std::string_view field, int w, int d);

// Parsing of one field's text (used by the readers above; exposed for tests).
// Return false when the text is not a number of the expected kind; NaN and
// Infinity parse (the readers refuse them).
bool parse_int_text(std::string_view text, long long& value);
bool parse_real_text(std::string_view text, int implied_decimals, double& value);

}  // namespace rp
