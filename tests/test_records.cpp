// Record writers: free-format items, explicit edit descriptors, channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/stop.hpp"
#include "support/cases.hpp"

namespace {

struct RealCase {
  double x;
  const char* text;
};

// Seventeen significant digits identify a double uniquely, so 0.2 shows its binary neighbour
// 0.20000000000000001 while 0.25, exact in binary, stays short. The table covers both notations:
// 0.0016 and 38000000000 stay fixed, while 8e-05 and 1e17 take an exponent.
TEST(FreeFormat, RealsHave17SignificantDigitsWithoutTrailingZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  const RealCase cases[] = {
      {100.0, "100"},
      {0.2, "0.20000000000000001"},
      {0.25, "0.25"},
      {5.1200000000000024e-13, "5.1200000000000024E-13"},
      {8.0e-05, "8.0000000000000007E-05"},
      {0.0016318440412262047, "0.0016318440412262047"},
      {38000000000.0, "38000000000"},
      {-39.868531274890493, "-39.868531274890493"},
      {1e17, "1E+17"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::fmt_real(c.x), c.text) << c.text;
}

TEST(FreeFormat, RealsReadBackToTheSameDouble) {
  // The fixed seed makes a failing value reproducible from run to run.
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t b = bits(gen);
    double x;
    std::memcpy(&x, &b, sizeof x);
    // Random bit patterns include NaNs, and a NaN does not compare equal even to itself, so
    // non-finite values are left to the table above.
    if (!std::isfinite(x)) continue;
    const std::string s = rp::fmt_real(x);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
  }
}

// The text is the one of printf "%.17G" for every finite double: random bit
// patterns, values around the switch between fixed and exponent notation,
// powers of ten and their neighbours, integers, subnormal numbers, zeros.
TEST(FreeFormat, RealsAsPrintf17G) {
  // Only finite values may be passed in: %G writes INF and NAN where fmt_real writes Infinity and
  // NaN. The longest text, such as a negative number with a three-digit exponent, has 24
  // characters and fits the buffer.
  auto printf_text = [](double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17G", x);
    return std::string(buf);
  };
  std::vector<double> xs = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            1e-4,
                            1e-5,
                            1e16,
                            1e17,
                            9.5e16,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest()};
  // The lowest powers lie below the smallest normal double, about 2.2e-308, so the loop also
  // covers subnormals. Stepping to a neighbouring double catches digits that are right only for
  // the rounded power itself.
  for (int e = -320; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (double x : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), -p}) xs.push_back(x);
  }
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> unit(1.0, 10.0);
  std::uniform_int_distribution<int> expo(-7, 19);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t b = bits(gen);
    double x;
    std::memcpy(&x, &b, sizeof x);
    if (std::isfinite(x)) xs.push_back(x);
    // Magnitudes run from 1e-7 to just under 1e20, across both switches of notation at 1e-4 and
    // 1e17.
    xs.push_back(unit(gen) * std::pow(10.0, expo(gen)));
    // A shift of 0 to 63 bits spreads the integers over all sizes: a shift of 60 leaves a value
    // from 0 to 15. Only an unshifted pattern can turn negative in the cast.
    xs.push_back(static_cast<double>(static_cast<std::int64_t>(b >> (b % 64))));
  }
  int differ = 0;
  for (double x : xs) {
    // Each mismatch is counted but only the first ten are printed, so a systematic error does not
    // flood the log; the check after the loop still reports the total.
    if (rp::fmt_real(x) != printf_text(x) && ++differ <= 10)
      ADD_FAILURE() << printf_text(x) << " written as " << rp::fmt_real(x);
  }
  EXPECT_EQ(differ, 0);
  // the same text inside a record
  std::string want = " ";
  want += printf_text(0.2);
  want += ' ';
  want += printf_text(-1e-300);
  EXPECT_EQ(rp::Record().add(0.2).add(-1e-300).str(), want);
}

// Each item is preceded by one blank, and strings keep their own blanks. So " layer i=  " followed
// by 1 gives two blanks in front and three before the digit. A complex number is written as two
// items, real part first.
TEST(FreeFormat, RecordLayout) {
  EXPECT_EQ(rp::Record().str(), "");
  EXPECT_EQ(rp::Record().add("").str(), " ");
  EXPECT_EQ(rp::Record().add(" layer i=  ").add(1).str(), "  layer i=   1");
  EXPECT_EQ(rp::Record().add("deltavol1=").add(rp::cplx(1.5, -0.25)).str(),
            " deltavol1= 1.5 -0.25");
  EXPECT_EQ(rp::Record().add(1).add(2).add(-3L).str(), " 1 2 -3");
  EXPECT_EQ(rp::Record().add("************************** ").str(), " ************************** ");
}

struct EditCase {
  double x;
  int w, d;
  const char* g;  // Gw.d
};

// In the fixed form d counts significant digits and four blanks replace the exponent: 3776.69 with
// w=15, d=5 becomes 3776.7 plus four blanks, right-aligned. Values that round to below 0.1 or to
// at least 1E5 take the exponent form. With w=10, -0.07 would need the eleven characters
// -.70000E-01, hence the asterisks.
TEST(EditDescriptors, GEditingChoosesFixedOrExponentForm) {
  const EditCase cases[] = {
      {0.28, 15, 5, "    0.28000    "},
      {3776.6929935011613, 15, 5, "     3776.7    "},
      {100.0, 15, 5, "     100.00    "},
      {1.0333, 15, 5, "     1.0333    "},
      {-2.6237059959351465e-07, 15, 5, "   -0.26237E-06"},
      {0.061387083416337432, 15, 5, "    0.61387E-01"},
      {0.0, 15, 5, "     0.0000    "},
      {99999.4, 15, 5, "     99999.    "},
      {99999.5, 15, 5, "    0.10000E+06"},       // rounds up out of the fixed range
      {0.0999999999, 15, 5, "    0.10000    "},  // rounds up into it
      {-12345.0, 15, 5, "    -12345.    "},
      {0.28, 10, 5, ".28000    "},  // no room for the leading zero
      {0.07, 10, 5, ".70000E-01"},
      {0.90277777777777779, 10, 5, ".90278    "},
      {-0.07, 10, 5, "**********"},        // does not fit at all
      {1e-300, 15, 5, "    0.10000-299"},  // three-digit exponent
      {std::numeric_limits<double>::quiet_NaN(), 15, 5, "            NaN"},
      {-std::numeric_limits<double>::infinity(), 15, 5, "      -Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::edit_g(c.x, c.w, c.d), c.g) << c.g;
}

// E editing puts the first significant digit after the point, so 2650 becomes 0.265E+04. A number
// too wide for its field is replaced by asterisks: 1e12 with six decimals needs 20 characters, not
// 10.
TEST(EditDescriptors, EFAndIEditing) {
  EXPECT_EQ(rp::edit_e(2650.0, 20, 10), "    0.2650000000E+04");
  EXPECT_EQ(rp::edit_e(2153.2258064516127, 20, 10), "    0.2153225806E+04");
  EXPECT_EQ(rp::edit_e(-1.0e-12, 20, 10), "   -0.1000000000E-11");
  EXPECT_EQ(rp::edit_e(0.0, 12, 4), "  0.0000E+00");
  EXPECT_EQ(rp::edit_f(0.0, 15, 6), "       0.000000");
  EXPECT_EQ(rp::edit_f(1.25e-4, 15, 6), "       0.000125");
  EXPECT_EQ(rp::edit_f(-3.5, 15, 6), "      -3.500000");
  EXPECT_EQ(rp::edit_f(1e12, 10, 6), "**********");
  EXPECT_EQ(rp::edit_i(42, 5), "   42");
  EXPECT_EQ(rp::edit_i(123456, 5), "*****");
}

class OutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs out of each other's directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("rp_out_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(OutFiles, LazyFileIsCreatedAtItsFirstRecordOnly) {
  const auto path = (dir_ / "fort.54").string();
  {
    // This first object is closed without a record, so the path must still be absent afterwards.
    rp::Out o;
    o.open_on_first_write(path);
    o.close();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  rp::Out o;
  o.open_on_first_write(path);
  o.rec(100.0, 1.5);
  o.close();
  EXPECT_EQ(rp_test::read_file(path), " 100 1.5\n");
}

TEST_F(OutFiles, OpenReplacesAndKeepsWhatWasWritten) {
  const auto path = (dir_ / "map").string();
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("old contents that must go\n", f);
    std::fclose(f);
  }
  rp::Out o;
  o.open(path);
  o.rec(1, 1, 0.5);
  // Unlike rec, line writes its text as it stands, with no leading blank.
  o.line("plain");
  o.close();
  EXPECT_EQ(rp_test::read_file(path), " 1 1 0.5\nplain\n");
}

TEST_F(OutFiles, FailedWriteIsAnOutputError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  rp::Out o;
  o.open("/dev/full");
  int status = 0;
  try {
    // Output may be buffered, so the failure can surface at a later record or only when close
    // flushes. That is why close is inside the try block and why so many records are written.
    for (int i = 0; i < 100000; ++i) o.rec("a record that fills the buffer", i);
    o.close();
  } catch (const rp::Stop& s) {
    status = s.status;
    EXPECT_NE(s.message.find("/dev/full"), std::string::npos) << s.message;
  }
  EXPECT_EQ(status, rp::kOutputErrorStatus);
}

TEST_F(OutFiles, UncreatableFileIsAnOutputError) {
  rp::Out o;
  try {
    o.open((dir_ / "no_such_dir" / "x").string());
    // Reached only if open returns normally; the parent directory does not exist, so it has to
    // throw.
    FAIL() << "no stop";
  } catch (const rp::Stop& s) {
    EXPECT_EQ(s.status, rp::kOutputErrorStatus);
  }
}

}  // namespace
