// Grids beyond 60 x 60 cells and rectangular ones: the arrays sized from the
// deck give the physics of the 60 x 60 grid, the solve leaves a small
// residual, and a grid beyond the memory ends with a message, not a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "core/stop.hpp"
#include "driver/case_system.hpp"
#include "driver/run_driver.hpp"
#include "driver/run_size.hpp"
#include "sparse/sparse.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/in_process.hpp"

namespace fs = std::filesystem;
using rp::cplx;

namespace {

struct Size {
  int nx, ny;
};
// Just past the old capacity, rectangular both ways, and a single column.
const Size kSizes[] = {{61, 61}, {90, 45}, {1, 200}};

// The uniform 60 x 60 deck with another grid.
std::string uniform_deck(int nx, int ny) {
  return rp_test::with_grid(
      rp_test::read_file(rp_test::cases_dir() + "/e_permafrost_uniform_60/deck"), nx, ny);
}

struct RunOut {
  int status = 0;
  std::string report, err;
  double vp_fe = 0, atten_fe = 0;
  std::map<std::pair<int, int>, double> strain1;  // real part, by cell (j, k)
};

RunOut run_deck(const std::string& deck) {
  const fs::path dir = fs::temp_directory_path() / ("rp_large_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const rp_test::InProcessRun run = rp_test::run_in_process(rp::kColumnSweep, deck, dir);
  RunOut r;
  r.status = run.status;
  r.report = run.report;
  r.err = run.err;
  r.vp_fe = rp_test::value_after(r.report, "using averages  Velocity(m/s) FE = ");
  r.atten_fe = rp_test::value_after(r.report, "using averages 1000/Q FE         = ");
  if (r.status == 40) {
    std::istringstream map(rp_test::read_file((dir / "real_strain1_map").string()));
    int j = 0, k = 0;
    std::string v;
    while (map >> j >> k >> v) r.strain1[{j, k}] = rp_test::split_numbers(v).numbers.at(0);
  }
  fs::remove_all(dir);
  return r;
}

// A uniform sample compressed from the top with its sides held is a
// one-dimensional problem: the strain of a cell depends on its row alone, and
// the averages estimate is that of the 60 x 60 grid of the same sample.
TEST(LargeGrid, UniformSampleIsOneDimensionalAndMatchesThe60Grid) {
  const RunOut ref = run_deck(uniform_deck(60, 60));
  ASSERT_EQ(ref.status, 40);
  for (const Size g : kSizes) {
    const RunOut r = run_deck(uniform_deck(g.nx, g.ny));
    ASSERT_EQ(r.status, 40) << g.nx << " x " << g.ny << ": " << r.err;
    EXPECT_NEAR(r.vp_fe / ref.vp_fe, 1.0, 1e-9) << g.nx << " x " << g.ny;
    EXPECT_NEAR(r.atten_fe, ref.atten_fe, 1e-6) << g.nx << " x " << g.ny;
    ASSERT_EQ(r.strain1.size(), static_cast<std::size_t>(g.nx) * g.ny);
    double big = 0;
    for (const auto& [cell, v] : r.strain1) big = std::max(big, std::fabs(v));
    ASSERT_GT(big, 0.0);
    for (const auto& [cell, v] : r.strain1) {
      const double row = r.strain1.at({1, cell.second});
      ASSERT_LE(std::fabs(v - row), 1e-9 * big)
          << g.nx << " x " << g.ny << " cell " << cell.first << "," << cell.second;
    }
  }
}

// The factors of the run's work space solve the assembled system: the
// residual |A z - b| is at rounding level against |A| |z| + |b|.
TEST(LargeGrid, SolveResidualIsAtRoundingLevel) {
  for (const Size g : kSizes) {
    auto s = std::make_unique<rp::CaseSystem>();
    std::istringstream deck(uniform_deck(g.nx, g.ny));
    rp::LineReader reader(deck, "deck");
    rp::Out con;
    con.capture();
    rp::assemble_case(rp::kColumnSweep, reader, con, *s);
    const int n = s->a.n;
    ASSERT_EQ(n, rp::unknowns(g.nx, g.ny));
    const int work_size = rp::work_size_for(n);
    auto work = std::make_unique<rp::WorkSpace>(work_size);
    rp::Vec1<std::int32_t> c(n), ic(n);
    rp::Vec1<cplx> z(n);
    int flag = 0, esp = 0;
    rp::zodrv(n, s->a.ia.p(), s->a.ja.p(), s->a.avec.p(), c.p(), ic.p(), work_size, *work, 1, flag);
    ASSERT_EQ(flag, 0);
    rp::zndrv(n, c.p(), c.p(), ic.p(), s->a.ia.p(), s->a.ja.p(), s->a.avec.p(), s->rhs.p(), z.p(),
              work_size, *work, esp, 1, flag, rp::LuOptions{});
    ASSERT_EQ(flag, 0) << g.nx << " x " << g.ny;
    double res = 0, anorm = 0, znorm = 0, bnorm = 0;
    for (int i = 1; i <= n; ++i) {
      cplx sum = -s->rhs(i);
      double row = 0;
      for (int p = s->a.ia(i); p < s->a.ia(i + 1); ++p) {
        sum += s->a.avec(p) * z(s->a.ja(p));
        row += std::abs(s->a.avec(p));
      }
      res = std::max(res, std::abs(sum));
      anorm = std::max(anorm, row);
      znorm = std::max(znorm, std::abs(z(i)));
      bnorm = std::max(bnorm, std::abs(s->rhs(i)));
    }
    EXPECT_GT(znorm, 0.0);
    EXPECT_LT(res / (anorm * znorm + bnorm), 1e-13) << g.nx << " x " << g.ny << ": " << res;
  }
}

// A grid beyond the solver's 32-bit indices, or beyond the memory, ends the
// run before anything is allocated, with status 2 and what it needs.
TEST(LargeGrid, GridBeyondTheMemoryEndsWithAMessage) {
  const struct {
    int nx, ny;
    const char* says;
  } cases[] = {{100000, 100000, "32-bit indices"},
               {1, 2000000000, "32-bit indices"},
               {2500, 2500, "available"}};
  for (const auto& c : cases) {
    if (c.nx == 2500 && rp::startup_bytes(c.nx, c.ny) < 4.0 * (1 << 30)) continue;
    const RunOut r = run_deck(uniform_deck(c.nx, c.ny));
    EXPECT_EQ(r.status, rp::kOutputErrorStatus) << c.nx << " x " << c.ny;
    EXPECT_NE(r.err.find("memory error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
