// Read forms: free-format input, (iW), (gW.D)/(eW.D) fields, and their errors.
#include <gtest/gtest.h>

#include <sstream>

#include "core/readers.hpp"
#include "core/stop.hpp"

namespace {

// One accepted text, the count of decimals assumed when its digits hold no point, and the value it
// must give.
struct RealText {
  const char* text;
  int implied;
  double value;
};

TEST(ReadForms, RealFieldsWithAndWithoutDecimalPoint) {
  // Without a point the value is the digits times ten to the power of exponent minus implied: "25"
  // with 4 gives 25e-4. A written point switches the implied count off, so "7." with 10 stays 7.
  // In "1.5-3" the sign alone opens the exponent.
  const RealText cases[] = {
      {"0.3", 10, 0.3},
      {"3", 10, 3e-10},
      {"25", 4, 25e-4},
      {"0.25", 4, 0.25},
      {"1.0e-12", 10, 1.0e-12},
      {"1.0D-12", 10, 1.0e-12},
      {"-2.5E+3", 10, -2500.0},
      {"1.5-3", 0, 1.5e-3},
      {"+.5", 0, 0.5},
      {"2250000000.0", 10, 2250000000.0},
      {"7.", 10, 7.0},
      {"3E2", 10, 3e-8},  // implied decimals apply to the digits, the exponent still counts
  };
  for (const auto& c : cases) {
    // No row expects -1, so a parser that reports success without storing a value still fails the
    // comparison.
    double v = -1;
    ASSERT_TRUE(rp::parse_real_text(c.text, c.implied, v)) << c.text;
    // Exact equality on purpose: the result must be the same double as the literal in the table,
    // so even a last-bit rounding error from scaling shows up.
    EXPECT_EQ(v, c.value) << c.text;
  }
  for (const char* bad : {"abc", "1.2.3", "", "1e", "--1", "1.0x", "e5", "."}) {
    double v = 0;
    EXPECT_FALSE(rp::parse_real_text(bad, 0, v)) << bad;
  }
}

TEST(ReadForms, IntegerText) {
  long long v = 0;
  EXPECT_TRUE(rp::parse_int_text("-42", v));
  EXPECT_EQ(v, -42);
  // "1.0" is refused rather than cut to 1, and the twenty-digit text exceeds the long long range
  // (about 9.2e18), so overflow has to be reported, not wrapped.
  for (const char* bad : {"1.0", "", "+", "12a", "99999999999999999999"})
    EXPECT_FALSE(rp::parse_int_text(bad, v)) << bad;
}

TEST(ReadForms, FixedColumnFields) {
  // Each fixed read takes exactly one line, blank or not, so the eight lines pair in order with
  // the reads a to h; a line added without its read shifts all later ones.
  std::istringstream s(
      "    1\n"
      "     1\n"
      "  1 2\n"
      "\n"
      "0.3                 99\n"
      "3\n"
      "  1. 5\n"
      "      0.2500E+03\n");
  rp::LineReader in(s, "deck");
  EXPECT_EQ(rp::read_int_fixed(in, "a", 5), 1);
  EXPECT_EQ(rp::read_int_fixed(in, "b", 5), 0);          // beyond column 5
  EXPECT_EQ(rp::read_int_fixed(in, "c", 5), 12);         // blanks inside the field are ignored
  EXPECT_EQ(rp::read_int_fixed(in, "d", 5), 0);          // all-blank field
  EXPECT_EQ(rp::read_real_fixed(in, "e", 20, 10), 0.3);  // columns beyond 20 ignored
  EXPECT_EQ(rp::read_real_fixed(in, "f", 20, 10), 3e-10);
  // The blank between point and digit drops out, leaving "1.5", whose point overrides the 10
  // implied decimals.
  EXPECT_EQ(rp::read_real_fixed(in, "g", 20, 10), 1.5);
  // columns 1-12 hold "      0.2500": the exponent beyond them is not read
  EXPECT_EQ(rp::read_real_fixed(in, "h", 12, 4), 0.25);
}

TEST(ReadForms, FreeFormatSkipsEmptyLinesAndIgnoresTheRest) {
  std::istringstream s("\n   \n20, 30\n  5 rest of line\n1.0e-3,\n7 8 9\n");
  rp::LineReader in(s, "deck");
  EXPECT_EQ(rp::read_int_free(in, "a"), 20);
  // The two skipped blank lines are counted, so messages give the true position in the deck.
  EXPECT_EQ(in.line_no(), 3);
  EXPECT_EQ(rp::read_int_free(in, "b"), 5);
  EXPECT_EQ(rp::read_real_free(in, "c"), 1.0e-3);
  long long i1 = 0, i2 = 0;
  double x = 0;
  rp::read_triple_free(in, "t", i1, i2, x);
  EXPECT_EQ(i1, 7);
  EXPECT_EQ(i2, 8);
  EXPECT_EQ(x, 9.0);
}

// Returns the message of the Stop that the read throws. A read that succeeds records a failure and
// yields an empty text, so the caller's searches fail too. The plain function pointer accepts only
// lambdas without captures.
std::string error_of(const std::string& text, void (*read)(rp::LineReader&)) {
  std::istringstream s(text);
  rp::LineReader in(s, "standard input");
  try {
    read(in);
  } catch (const rp::Stop& st) {
    EXPECT_EQ(st.status, rp::kInputErrorStatus);
    return st.message;
  }
  ADD_FAILURE() << "no input error for: " << text;
  return {};
}

TEST(ReadForms, ErrorsNameFileLineFieldAndText) {
  std::string m = error_of("1\n2.5\n", [](rp::LineReader& in) {
    rp::read_int_free(in, "x");
    rp::read_int_free(in, "nx");
  });
  EXPECT_NE(m.find("standard input"), std::string::npos) << m;
  EXPECT_NE(m.find("line 2"), std::string::npos) << m;
  EXPECT_NE(m.find("nx"), std::string::npos) << m;
  EXPECT_NE(m.find("\"2.5\""), std::string::npos) << m;
  EXPECT_NE(m.find("integer"), std::string::npos) << m;

  m = error_of("1\n", [](rp::LineReader& in) {
    rp::read_real_free(in, "freq");
    rp::read_real_free(in, "freq_max");
  });
  EXPECT_NE(m.find("end of the file"), std::string::npos) << m;
  EXPECT_NE(m.find("freq_max"), std::string::npos) << m;
  EXPECT_NE(m.find("line 2"), std::string::npos) << m;

  m = error_of("0.3e\n", [](rp::LineReader& in) { rp::read_real_fixed(in, "akf(1)", 20, 10); });
  EXPECT_NE(m.find("akf(1)"), std::string::npos) << m;
  EXPECT_NE(m.find("\"0.3e\""), std::string::npos) << m;

  // A comma with nothing before it is an empty item; the read stops there instead of moving on to
  // the 5.
  m = error_of(", 5\n", [](rp::LineReader& in) { rp::read_int_free(in, "n_freq"); });
  EXPECT_NE(m.find("no value"), std::string::npos) << m;

  m = error_of("1 2\n", [](rp::LineReader& in) {
    long long a, b;
    double x;
    rp::read_triple_free(in, "phiw", a, b, x);
  });
  EXPECT_NE(m.find("phiw"), std::string::npos) << m;
}

}  // namespace

namespace {

// Reals without a decimal point warn, with line, field, text and value; a
// field that keeps warning is reported three times, then only counted.
TEST(ReadForms, ImpliedDecimalsWarnAFewTimesPerField) {
  std::string text;
  // The digits end at column 12, so the field holds all of 2500, and 4 implied decimals make it
  // 0.25. The seventh line has a point and gives the same value without a warning.
  for (int i = 0; i < 6; ++i) text += "        2500\n";
  text += "  0.2500E+00\n";
  std::istringstream in(text);
  rp::LineReader r(in, "porosity.frac");
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* warnings = ::open_memstream(&buf, &size);
  r.warn_to(warnings);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(rp::read_real_fixed(r, "phiw", 12, 4), 0.25);
  // The buffer and size of open_memstream are valid only after a flush or close, so the stream is
  // closed before the text is copied; the buffer then belongs to the caller, who frees it.
  std::fclose(warnings);
  const std::string got(buf, size);
  std::free(buf);
  EXPECT_EQ(got,
            "warning in porosity.frac, line 1, field phiw: '2500' reads as 0.25: without a decimal "
            "point 4 implied decimals apply\n"
            "warning in porosity.frac, line 2, field phiw: '2500' reads as 0.25: without a decimal "
            "point 4 implied decimals apply\n"
            "warning in porosity.frac, line 3, field phiw: '2500' reads as 0.25: without a decimal "
            "point 4 implied decimals apply (further warnings of this field are not shown)\n");
}

// Values that cannot be meant are input errors naming the line, the field and the text.
TEST(ReadForms, NonFiniteRealsAreRefusedInEveryForm) {
  struct Case {
    const char* text;
    int form;  // 0 free, 1 g20.10, 2 triplet
  };
  // Besides spelled-out NaN and infinity, the rows hold numbers such as 1e400, beyond the double
  // limit of about 1.8e308, which would otherwise turn into infinity.
  for (const Case c : {Case{"NaN", 0}, Case{"-inf", 0}, Case{"1.0e999", 0}, Case{"Infinity", 1},
                       Case{"-1.0D400", 1}, Case{"1 1 nan", 2}, Case{"2 1 1e400", 2}}) {
    std::istringstream in(std::string("\n") + c.text + "\n");
    rp::LineReader r(in, "deck");
    try {
      long long i1 = 0, i2 = 0;
      double x = 0;
      if (c.form == 0) rp::read_real_free(r, "f");
      if (c.form == 1) {
        std::string blank;
        r.next(blank);  // the fixed forms read the next line as it is
        rp::read_real_fixed(r, "f", 20, 10);
      }
      if (c.form == 2) rp::read_triple_free(r, "f", i1, i2, x);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const rp::Stop& s) {
      EXPECT_EQ(s.status, rp::kInputErrorStatus);
      EXPECT_NE(s.message.find("line 2, field f: found"), std::string::npos) << s.message;
      EXPECT_NE(s.message.find("expected a finite number"), std::string::npos) << s.message;
    }
  }
}

// A free-format value after a very long run of blank lines is an input error
// at the limit, so that an endless blank input ends.
TEST(ReadForms, BlankLinesBeforeAFreeValueAreLimited) {
  // The limit is inclusive: exactly kMaxBlankLines blank lines may precede the value.
  std::istringstream ok(std::string(rp::LineReader::kMaxBlankLines, '\n') + "7\n");
  rp::LineReader r1(ok, "deck");
  EXPECT_EQ(rp::read_int_free(r1, "n"), 7);
  std::istringstream endless(std::string(rp::LineReader::kMaxBlankLines + 5, '\n') + "7\n");
  rp::LineReader r2(endless, "deck");
  try {
    rp::read_int_free(r2, "n");
    ADD_FAILURE() << "accepted";
  } catch (const rp::Stop& s) {
    // The count is spelled out here while the inputs use kMaxBlankLines, so changing the constant
    // means changing this text too.
    EXPECT_NE(s.message.find("more than 10000 blank lines"), std::string::npos) << s.message;
  }
}

}  // namespace
