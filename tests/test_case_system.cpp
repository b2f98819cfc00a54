// The case's system assembled outside a run is the run's own: same size and
// the same solution as the run reports through its summary and files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "driver/case_system.hpp"
#include "fem/upscaling.hpp"
#include "sparse/sparse.hpp"
#include "support/cases.hpp"

namespace fs = std::filesystem;

namespace {

TEST(CaseSystem, IsTheSystemTheRunSolves) {
  const std::string name = "c_permafrost_map_30";  // a map deck: the map file is read too
  const fs::path dir = fs::temp_directory_path() / ("rp_case_system_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(rp_test::cases_dir() + "/" + name + "/porosity.frac", dir / "porosity.frac");
  const std::string deck = rp_test::cases_dir() + "/" + name + "/deck";

  const std::string cmd = "cd '" + dir.string() + "' && '" + RP_BINARY_DIR +
                          "/apps/column_sweep' --summary s.json < '" + deck + "' > /dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  ASSERT_EQ(WEXITSTATUS(rc), 40);
  const auto summary = nlohmann::json::parse(rp_test::read_file((dir / "s.json").string()));

  auto s = std::make_unique<rp::CaseSystem>();
  std::ifstream in(deck);
  rp::LineReader reader(in, deck);
  rp::Out con;
  con.capture();
  rp::assemble_case(rp::kColumnSweep, reader, con, *s, rp::TestKind::specified, dir.string());
  EXPECT_EQ(s->a.n, summary["solver"]["unknowns"].get<int>());
  EXPECT_EQ(s->a.stored(), summary["solver"]["stored"].get<int>());

  // Solved as the run solves it, the top-row displacement of solid 1 gives
  // the run's first estimate.
  const int n = s->a.n;
  rp::Vec1<std::int32_t> c(n), ic(n);
  auto work = std::make_unique<rp::WorkSpace>(rp::kWorkSize);
  int flag = 0, esp = 0;
  rp::zodrv(n, s->a.ia.p(), s->a.ja.p(), s->a.avec.p(), c.p(), ic.p(), rp::kWorkSize, *work, 1,
            flag);
  ASSERT_EQ(flag, 0);
  rp::Vec1<rp::cplx> z(n);
  rp::zndrv(n, c.p(), c.p(), ic.p(), s->a.ia.p(), s->a.ja.p(), s->a.avec.p(), s->rhs.p(), z.p(),
            rp::kWorkSize, *work, esp, 1, flag, rp::LuOptions{});
  ASSERT_EQ(flag, 0);
  rp::UpscaleResults u;
  const double rob_med = summary["rob_med"].get<double>();
  rp::volume_change_estimate(s->deck, s->xnod, z.p(), rob_med, s->last.s1, s->last.s3, u);
  const auto& e = summary["estimates"]["area_change_solid1"];
  EXPECT_EQ(u.area1.modulus.real(), e["modulus"][0].get<double>());
  EXPECT_EQ(u.area1.modulus.imag(), e["modulus"][1].get<double>());
  fs::remove_all(dir);
}

}  // namespace
