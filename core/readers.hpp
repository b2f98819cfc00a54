// Read forms of the program's input: free-format (list) input and the
// fixed-column forms Iw and Gw.d / Ew.d. Every failure is an input error whose
// message names the file, the line, the field, the text found and what was
// expected.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace rp {

// Sequential lines of a text source, with its name and the current line number.
class LineReader {
 public:
  // Longest line kept; a longer line is an input error (a deck or map line
  // never comes near it, and a source without line ends cannot fill memory).
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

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

 private:
  std::istream& in_;
  std::string name_;
  int line_no_ = 0;
  bool too_long_ = false;
};

// Free-format: the first value found from the next line on (empty lines are
// skipped); values are separated by blanks or commas; the rest of the line is
// ignored.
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
// d implied decimals.
double read_real_fixed(LineReader& in, std::string_view field, int w, int d);

// Parsing of one field's text (used by the readers above; exposed for tests).
// Return false when the text is not a number of the expected kind.
bool parse_int_text(std::string_view text, long long& value);
bool parse_real_text(std::string_view text, int implied_decimals, double& value);

}  // namespace rp
