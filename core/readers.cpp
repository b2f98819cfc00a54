/*
 * Turns lines of text into integers and reals, in free form and in fixed columns. A reader fetches
 * its line through LineReader::next, cuts out the text of the value, and hands it to
 * parse_int_text or parse_real_text, which only report success or failure. The readers turn a
 * failure into an input error that names the current line, so the line count kept by next must
 * still be that of the line being parsed.
 */
#include "core/readers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/stop.hpp"

namespace rp {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Makes input text fit for a one-line message: bytes outside printable ASCII become '?', and the
// copy stops with "..." once it exceeds 60 characters.
std::string shown(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      s += '?';
    else
      s += c;
    if (s.size() > 60) {
      s += "...";
      break;
    }
  }
  return "\"" + s + "\"";
}

// Reports the line last read, so it belongs after a successful next(). It does not return, because
// input_error throws; callers rely on that and have no code for the failed case.
[[noreturn]] void fail(const LineReader& in, std::string_view field, std::string_view found,
                       std::string_view expected) {
  input_error("input error in " + in.name() + ", line " + std::to_string(in.line_no()) +
              ", field " + std::string(field) + ": found " + std::string(found) + ", expected " +
              std::string(expected));
}

[[noreturn]] void fail_end(const LineReader& in, std::string_view field,
                           std::string_view expected) {
  const std::string what = in.failed() ? "a read error" : "the end of the file";
  input_error("input error in " + in.name() + ", line " + std::to_string(in.line_no() + 1) +
              ", field " + std::string(field) + ": found " + what + ", expected " +
              std::string(expected));
}

// The next line, or an input error at the end of the input.
std::string next_line(LineReader& in, std::string_view field, std::string_view expected) {
  std::string line;
  if (!in.next(line)) fail_end(in, field, expected);
  // Checked before the text is used, because a line that was cut could still parse as a plausible
  // but wrong number.
  if (in.too_long())
    fail(in, field, "a line longer than " + std::to_string(LineReader::kMaxLine) + " characters",
         expected);
  return line;
}

// Free-format: the items of the first non-empty line from the next line on.
// Items are separated by blanks or commas; returns false for a null value
// (nothing before a comma).
bool next_item(const std::string& line, std::size_t& pos, std::string_view& item) {
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  // A comma with nothing before it gives an empty item and true; false means that the line has run
  // out. Callers therefore have to test item.empty() as well.
  if (line[pos] == ',') {
    item = {};
    ++pos;
    return true;
  }
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',') ++pos;
  // The item is a view into line, so the caller's string must outlive it.
  item = std::string_view(line).substr(start, pos - start);
  while (pos < line.size() && is_blank(line[pos])) ++pos;
  // Takes the one comma that ends this item. "3 , 4" thus gives 3 and 4, while "3,,4" gives 3, an
  // empty item and 4.
  if (pos < line.size() && line[pos] == ',') ++pos;
  return true;
}

// A line holding just a comma is not blank and is returned; the missing value is then reported by
// the caller.
std::string first_nonempty_line(LineReader& in, std::string_view field, std::string_view expected) {
  for (int blank = 0;; ++blank) {
    if (blank > LineReader::kMaxBlankLines)
      fail(in, field, "more than " + std::to_string(LineReader::kMaxBlankLines) + " blank lines",
           expected);
    std::string line = next_line(in, field, expected);
    for (char c : line)
      if (!is_blank(c)) return line;
  }
}

// A value read as a real must be a finite double.
void require_finite(const LineReader& in, std::string_view field, std::string_view text, double v) {
  // Catches a written NaN or Infinity as well as a number such as 1E999, which parse_real_text
  // turns into infinity without failing.
  if (!std::isfinite(v)) fail(in, field, shown(text), "a finite number");
}

// %g of a value, for messages.
std::string short_real(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Blanks inside the field go too, so "1 2" in a fixed-column field reads as 12.
std::string strip_blanks(std::string_view text) {
  std::string s;
  for (char c : text)
    if (!is_blank(c)) s += c;
  return s;
}

}  // namespace

void LineReader::warn(int line, std::string_view field, const std::string& text) {
  // With no stream and no list the warning is not even counted, so the limit applies to warnings
  // that had somewhere to go.
  if (!warnings_ && !kept_) return;
  auto it = warned_.find(field);
  if (it == warned_.end()) it = warned_.emplace(std::string(field), 0).first;
  const int n = ++it->second;
  if (n > kMaxWarningsPerField) return;
  // The first two warnings of a field appear plain, the third carries the note, and from the
  // fourth on the return above drops them.
  const char* more =
      n == kMaxWarningsPerField ? " (further warnings of this field are not shown)" : "";
  if (warnings_)
    std::fprintf(warnings_, "warning in %s, line %d, field %.*s: %s%s\n", name_.c_str(), line,
                 static_cast<int>(field.size()), field.data(), text.c_str(), more);
  if (kept_) kept_->push_back({name_, line, std::string(field), text + more});
}

bool LineReader::failed() const {
  if (in_.bad()) return true;
  // Compares the buffers, so another istream built on the buffer of std::cin is covered too.
  return in_.rdbuf() == std::cin.rdbuf() && std::ferror(stdin) != 0;
}

bool LineReader::next(std::string& line) {
  line.clear();
  too_long_ = false;
  // "any" tells an empty line from the end of the input: a lone newline is a line, and so is a
  // last line without a newline.
  bool any = false, newline = false;
  for (char c; in_.get(c);) {
    any = true;
    if (c == '\n') {
      newline = true;
      break;
    }
    // The newline is tested first, so a line of exactly kMaxLine characters with its line end
    // still passes.
    if (line.size() == kMaxLine) {
      too_long_ = true;
      break;
    }
    line += c;
  }
  if (!any) return false;
  if (observer_) {
    observer_(line);
    // A last line that had no newline is passed on without one, which keeps the observed bytes
    // equal to the input.
    if (newline) observer_("\n");
  }
  ++line_no_;
  return true;
}

// The whole text must be an optional sign and at least one digit. On failure value keeps what it
// had.
bool parse_int_text(std::string_view text, long long& value) {
  std::size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    // Tested before the multiplication, so v stays below 10^13 and cannot overflow. 9999999999999
    // is accepted; 10000000000000 is refused at its last digit.
    if (v > (999999999999LL)) return false;  // far beyond any meaningful value
    v = v * 10 + (c - '0');
  }
  value = neg ? -v : v;
  return true;
}

// Rebuilds the number in a form strtod understands, since strtod knows neither D and Q exponents
// nor a bare signed one. For example "1.5-3" becomes "1.5E-3", which is 0.0015.
bool parse_real_text(std::string_view text, int implied_decimals, double& value) {
  // [sign] digits [. digits] [exponent], exponent = (E|D|Q) [sign] digits, or sign digits.
  std::size_t i = 0;
  std::string mant;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) mant += text[i++];
  bool digits = false, point = false;
  std::string intpart, frac;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') intpart += text[i++], digits = true;
  if (i < text.size() && text[i] == '.') {
    point = true;
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') frac += text[i++], digits = true;
  }
  if (!digits) {
    // NaN and Infinity are accepted as written by the programs themselves.
    std::string rest;
    for (std::size_t k = i; k < text.size(); ++k)
      rest += static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
    if (rest == "NAN" || rest == "INF" || rest == "INFINITY") {
      const double v = rest == "NAN" ? std::nan("") : HUGE_VAL;
      value = (!mant.empty() && mant[0] == '-') ? -v : v;
      return true;
    }
    return false;
  }
  long long exp10 = 0;
  if (i < text.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    if (c == 'E' || c == 'D' || c == 'Q') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    long long e = 0;
    // For a bare sign i still points at it, so the sign is parsed as part of the exponent. An
    // exponent letter with nothing after it fails here.
    if (!parse_int_text(text.substr(i), e)) return false;
    exp10 = e;
    i = text.size();
  }
  // Implied decimals shift the exponent, and a written point switches them off. With 2 of them
  // "1234" becomes "1234.E-2", or 12.34, and "1234E1" gives 123.4.
  if (!point) exp10 -= implied_decimals;
  if (exp10 > 100000 || exp10 < -100000) exp10 = exp10 > 0 ? 100000 : -100000;
  std::string s =
      mant + (intpart.empty() ? "0" : intpart) + "." + frac + "E" + std::to_string(exp10);
  errno = 0;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // Success means that strtod used the whole text. Overflow is no failure at this level.
  return end && *end == '\0';
}

long long read_int_free(LineReader& in, std::string_view field) {
  const std::string line = first_nonempty_line(in, field, "an integer");
  std::size_t pos = 0;
  std::string_view item;
  long long v = 0;
  if (!next_item(line, pos, item) || item.empty()) fail(in, field, "no value", "an integer");
  if (!parse_int_text(item, v)) fail(in, field, shown(item), "an integer");
  return v;
}

double read_real_free(LineReader& in, std::string_view field) {
  const std::string line = first_nonempty_line(in, field, "a number");
  std::size_t pos = 0;
  std::string_view item;
  double v = 0;
  if (!next_item(line, pos, item) || item.empty()) fail(in, field, "no value", "a number");
  if (!parse_real_text(item, 0, v)) fail(in, field, shown(item), "a number");
  require_finite(in, field, item, v);
  return v;
}

// The three values must stand on one line. A failure shows the whole line, since a missing item
// has no text of its own.
void read_triple_free(LineReader& in, std::string_view field, long long& i1, long long& i2,
                      double& x) {
  const char* expected = "a record of two integers and a number";
  const std::string line = first_nonempty_line(in, field, expected);
  std::size_t pos = 0;
  std::string_view a, b, c;
  if (!next_item(line, pos, a) || a.empty() || !parse_int_text(a, i1))
    fail(in, field, shown(line), expected);
  if (!next_item(line, pos, b) || b.empty() || !parse_int_text(b, i2))
    fail(in, field, shown(line), expected);
  if (!next_item(line, pos, c) || c.empty() || !parse_real_text(c, 0, x))
    fail(in, field, shown(line), expected);
  require_finite(in, field, c, x);
}

long long read_int_fixed(LineReader& in, std::string_view field, int w) {
  const std::string line = next_line(in, field, "an integer");
  // substr stops at the end of a short line, so fewer than w characters are fine. The unstripped
  // text is kept for the message.
  const std::string_view raw = std::string_view(line).substr(0, static_cast<std::size_t>(w));
  const std::string text = strip_blanks(raw);
  // Here a blank line is a value of 0 and uses up a line; the free-format readers would skip it.
  if (text.empty()) return 0;
  long long v = 0;
  if (!parse_int_text(text, v))
    fail(in, field, shown(raw), "an integer in columns 1-" + std::to_string(w));
  return v;
}

double read_real_fixed(LineReader& in, std::string_view field, int w, int d) {
  const std::string line = next_line(in, field, "a number");
  const std::string_view raw = std::string_view(line).substr(0, static_cast<std::size_t>(w));
  const std::string text = strip_blanks(raw);
  // Set before the early return, so that a caller can tell a blank field from a written 0.
  in.set_last_field_blank(text.empty());
  if (text.empty()) return 0.0;
  double v = 0;
  if (!parse_real_text(text, d, v))
    fail(in, field, shown(raw), "a number in columns 1-" + std::to_string(w));
  require_finite(in, field, raw, v);
  // Zero is left out because shifting its point changes nothing. With d = 2, "1234" warns that it
  // reads as 12.34.
  if (d > 0 && v != 0.0 && text.find('.') == std::string::npos)
    in.warn(in.line_no(), field,
            "'" + text + "' reads as " + short_real(v) + ": without a decimal point " +
                std::to_string(d) + " implied decimals apply");
  return v;
}

}  // namespace rp
