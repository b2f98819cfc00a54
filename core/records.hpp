// Text records of the program: free-format records, the explicit edit
// descriptors (Iw, Fw.d, Ew.d, Gw.d) and the output channels they go to.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/types.hpp"

namespace rp {

// ---- Number editing -------------------------------------------------------

// A double in a free-format record: 17 significant digits, trailing zeros
// dropped, exponent form E+dd outside 1e-4 <= |x| < 1e17; NaN, Infinity,
// -Infinity for non-finite values. Reads back to the same double.
std::string fmt_real(double x);
// The shortest text that reads back to the same double (for messages).
std::string fmt_shortest(double x);
// An integer in decimal.
std::string fmt_int(long long i);

// Explicit edit descriptors; the result is exactly w characters (w asterisks
// when the value does not fit), right-justified.
std::string edit_i(long long i, int w);
std::string edit_f(double x, int w, int d);
std::string edit_e(double x, int w, int d);
std::string edit_g(double x, int w, int d);

// ---- Free-format record ---------------------------------------------------

// Builds one free-format record: a leading blank, then the items separated by
// single blanks. Text is copied as it stands; a complex item gives its real
// and imaginary parts as two reals. No items give an empty line.
class Record {
 public:
  Record() = default;
  // Builds the record in `storage` (emptied first), reusing its capacity.
  explicit Record(std::string&& storage) : s_(std::move(storage)) { s_.clear(); }
  Record& add(std::string_view text);
  Record& add(const char* text) { return add(std::string_view(text)); }
  Record& add(const std::string& text) { return add(std::string_view(text)); }
  Record& add(double x);
  Record& add(cplx z) { return add(z.real()).add(z.imag()); }
  template <class I>
  requires std::is_integral_v<I> Record& add(I i) {
    return add_formatted(fmt_int(static_cast<long long>(i)));
  }
  const std::string& str() const { return s_; }
  // The text, for reuse as the storage of a later record.
  std::string take() && { return std::move(s_); }

 private:
  Record& add_formatted(const std::string& item);
  std::string s_;
  bool any_ = false;
};

// ---- Output channel ---------------------------------------------------------

// A sequential text output: a file, standard output, or an in-memory capture
// (tests). A write that fails ends the run with an output error.
class Out {
 public:
  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out();

  // Create or replace the file now. Messages call it name (the path when
  // no name is given).
  void open(const std::string& path, const std::string& name = {});
  // Remember the path; the file is created or replaced at the first record.
  void open_on_first_write(const std::string& path, const std::string& name = {});
  // Write to an already open stream that this channel does not own.
  void attach(std::FILE* f, const std::string& name);
  // Keep the records in memory.
  void capture();

  // One line (a newline is added).
  void line(std::string_view s);
  // One free-format record of the given items (built in storage the channel
  // keeps from one record to the next).
  template <class... Items>
  void rec(const Items&... items) {
    Record r(std::move(scratch_));
    (r.add(items), ...);
    scratch_ = std::move(r).take();
    put_line(scratch_);
  }

  void flush();
  void close();
  bool is_open() const { return f_ != nullptr || capturing_; }
  const std::string& name() const { return name_; }
  const std::string& captured() const { return buf_; }
  void clear_captured() { buf_.clear(); }

 private:
  void fail(const char* what);
  // line() for a string that may receive the newline.
  void put_line(std::string& s);
  std::FILE* f_ = nullptr;
  bool owned_ = false;
  bool capturing_ = false;
  bool lazy_ = false;
  std::string path_;
  std::string name_;
  std::string buf_;
  std::string scratch_;
};

}  // namespace rp
