/*
 * Formats numbers as text and writes lines to an output channel. The edit functions build the
 * digits first and then fit them into the field width, while Record joins items with blanks and
 * Out::rec passes the result on. Out decides at the time of writing where a line goes: to memory,
 * to an open stream, to a file created at that moment, or nowhere. Failed writes and closes throw
 * through output_error, after the channel has let go of its stream.
 */
#include "core/records.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "core/stop.hpp"

namespace rp {

namespace {

// NaN is tested first because its comparison with 0 is false and would give "Infinity".
std::string nonfinite(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-Infinity" : "Infinity";
}

std::string right(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Fixed-point digits of |x| with d decimals; a leading "0" before the point
// is dropped when the field has no room for it.
std::string fixed_body(double x, int w, int d) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(x));
  std::string body = buf;
  // printf leaves out the point when there are no decimals, but the field form keeps it: 3 gives
  // "3.".
  if (d == 0) body += '.';
  const std::string sign = std::signbit(x) ? "-" : "";
  std::string s = sign + body;
  // With d = 2, 0.25 needs four columns; in a field of three it becomes ".25" instead of
  // asterisks.
  if (static_cast<int>(s.size()) > w && body.size() > 1 && body[0] == '0' && body[1] == '.')
    s = sign + body.substr(1);
  return s;
}

}  // namespace

namespace {

// The text of fmt_real in buf (at least 32 characters); returns its length.
// The general form with 17 significant digits of std::to_chars is the one of
// printf "%.17g" (fixed notation for exponents -4 .. 16, exponent notation
// with at least two exponent digits otherwise, trailing zeros dropped); the
// exponent letter is then made upper case, as "%.17G" has it.
std::size_t real_text(double x, char* buf) {
  if (!std::isfinite(x)) {
    const char* t = std::isnan(x) ? "NaN" : x < 0 ? "-Infinity" : "Infinity";
    const std::size_t len = std::strlen(t);
    std::memcpy(buf, t, len);
    return len;
  }
  // to_chars writes no terminating zero, hence the returned length. The longest result, such as
  // -1.2345678901234567E-308, has 24 characters.
  const auto r = std::to_chars(buf, buf + 32, x, std::chars_format::general, 17);
  for (char* c = buf; c != r.ptr; ++c)
    if (*c == 'e') *c = 'E';
  return static_cast<std::size_t>(r.ptr - buf);
}

}  // namespace

std::string fmt_real(double x) {
  char buf[32];
  return std::string(buf, real_text(x, buf));
}

// 0.1 gives "0.1" here, where fmt_real gives 0.10000000000000001.
std::string fmt_shortest(double x) {
  if (!std::isfinite(x)) return nonfinite(x);
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string fmt_int(long long i) { return std::to_string(i); }

std::string edit_i(long long i, int w) { return right(std::to_string(i), w); }

std::string edit_f(double x, int w, int d) {
  if (!std::isfinite(x)) return right(nonfinite(x), w);
  return right(fixed_body(x, w, d), w);
}

std::string edit_e(double x, int w, int d) {
  if (!std::isfinite(x)) return right(nonfinite(x), w);
  // d significant digits in the form 0.ddd...E+ee
  char buf[64];
  // One digit before the point and d - 1 after it make d significant digits, already rounded.
  std::snprintf(buf, sizeof buf, "%.*E", d - 1, std::fabs(x));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'E'; ++p)
    if (*p != '.') digits += *p;
  int exp10 = std::atoi(p + 1);
  // Moving the point one place left raises the exponent by one: with d = 3, 1234.5 goes from
  // 1.23E+03 to 0.123E+04. Zero keeps the exponent 00.
  if (x != 0.0) exp10 += 1;
  const std::string sign = std::signbit(x) ? "-" : "";
  char ebuf[16];
  const int aexp = exp10 < 0 ? -exp10 : exp10;
  // A three-digit exponent takes the column of the letter E, so 1e-120 with d = 3 gives 0.100-119.
  // parse_real_text accepts that form.
  if (aexp <= 99)
    std::snprintf(ebuf, sizeof ebuf, "E%c%02d", exp10 < 0 ? '-' : '+', aexp);
  else
    std::snprintf(ebuf, sizeof ebuf, "%c%03d", exp10 < 0 ? '-' : '+', aexp);
  std::string s = sign + "0." + digits + ebuf;
  if (static_cast<int>(s.size()) > w) s = sign + "." + digits + ebuf;
  return right(s, w);
}

std::string edit_g(double x, int w, int d) {
  if (!std::isfinite(x)) return right(nonfinite(x), w);
  const std::string blanks4 = "    ";
  if (x == 0.0) return right(fixed_body(x, w - 4, d - 1), w - 4) + blanks4;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d - 1, std::fabs(x));
  const char* e = std::strchr(buf, 'E');
  // The exponent is taken after rounding. With d = 4, 9999.6 rounds to 1.000E+04 and so goes to
  // edit_e, though it is below 10^4.
  const int x10 = std::atoi(e + 1);  // rounded value is in [10^x10, 10^(x10+1))
  if (x10 >= -1 && x10 <= d - 1) {
    const int s = x10 + 1;  // digits before the point
    // The four blanks fill the columns an exponent would take. With w = 12 and d = 4, 12.34 gives
    // "12.34" right-justified in eight columns, then the blanks.
    return right(fixed_body(x, w - 4, d - s), w - 4) + blanks4;
  }
  return edit_e(x, w, d);
}

// ---- Record ------------------------------------------------------------------

Record& Record::add(std::string_view text) {
  s_ += ' ';
  s_.append(text);
  any_ = true;
  return *this;
}

Record& Record::add(double x) {
  char buf[32];
  const std::size_t len = real_text(x, buf);
  s_ += ' ';
  s_.append(buf, len);
  any_ = true;
  return *this;
}

Record& Record::add_formatted(const std::string& item) {
  s_ += ' ';
  s_ += item;
  any_ = true;
  return *this;
}

// ---- Out ---------------------------------------------------------------------

Out::~Out() {
  // A failure here goes unreported, since a destructor must not throw. Call close() to learn
  // whether the last buffered data was written.
  if (f_ && owned_) std::fclose(f_);
}

// line() and put_line() pass path_ and name_ themselves by reference, so close() must leave both
// unchanged.
void Out::open(const std::string& path, const std::string& name) {
  close();
  path_ = path;
  name_ = name.empty() ? path : name;
  lazy_ = false;
  f_ = std::fopen(path.c_str(), "w");
  if (!f_) fail("cannot create");
  owned_ = true;
}

void Out::open_on_first_write(const std::string& path, const std::string& name) {
  close();
  path_ = path;
  name_ = name.empty() ? path : name;
  lazy_ = true;
}

void Out::attach(std::FILE* f, const std::string& name) {
  close();
  f_ = f;
  owned_ = false;
  name_ = name;
}

void Out::capture() {
  close();
  capturing_ = true;
  name_ = "(captured)";
}

void Out::line(std::string_view s) {
  if (capturing_) {
    buf_.append(s);
    buf_ += '\n';
    return;
  }
  // open() clears lazy_, so the file is created once and later lines are added to it.
  if (!f_ && lazy_) open(path_, name_);
  if (!f_) return;  // a closed channel takes nothing
  if (std::fwrite(s.data(), 1, s.size(), f_) != s.size() || std::fputc('\n', f_) == EOF)
    fail("cannot write");
}

void Out::put_line(std::string& s) {
  if (capturing_ || (!f_ && !lazy_)) {
    line(s);
    return;
  }
  if (!f_) open(path_, name_);
  // Adding the newline to the string needs just one write. It is removed again before a failure is
  // reported, so the caller's text is unchanged either way.
  s += '\n';
  const bool ok = std::fwrite(s.data(), 1, s.size(), f_) == s.size();
  s.pop_back();
  if (!ok) fail("cannot write");
}

void Out::flush() {
  if (f_ && std::fflush(f_) != 0) fail("cannot write");
}

void Out::close() {
  if (f_) {
    std::FILE* f = f_;
    // Cleared before the error can be thrown, so the destructor does not close the stream a second
    // time. An attached stream is flushed but left open.
    f_ = nullptr;
    const bool bad = owned_ ? std::fclose(f) != 0 : std::fflush(f) != 0;
    owned_ = false;
    if (bad) {
      const int err = errno;
      output_error("output error on \"" + name_ + "\": " + std::strerror(err));
    }
  }
  lazy_ = false;
}

void Out::fail(const char* what) {
  // errno is saved first, because building the message or closing the file may change it.
  const int err = errno;
  std::string msg =
      std::string("output error: ") + what + " \"" + name_ + "\": " + std::strerror(err);
  if (f_) {
    if (owned_) std::fclose(f_);
    f_ = nullptr;
    owned_ = false;
  }
  lazy_ = false;
  output_error(msg);
}

}  // namespace rp
