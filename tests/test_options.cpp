// The programs' options (--deck, --dir, --summary, --test, --help, --version) and the
// JSON summary, through the built programs. A program without arguments is
// covered by the end-to-end tests of the example cases.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fem/test_kinds.hpp"
#include "sparse/mumps.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/program_runs.hpp"
#include "support/sanitizer.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using rp_test::lines_of;
using rp_test::read_file;

namespace {

using Result = rp_test::ProgramOutcome;

class Options : public rp_test::ProgramTest {
 protected:
  // Runs `program args` in folder `cwd` (standard input from /dev/null
  // unless `stdin_path` is given).
  Result run(const fs::path& cwd, const std::string& program, const std::string& args,
             const std::string& stdin_path = "/dev/null") {
    return ProgramTest::run(cwd, program, args, "< '" + stdin_path + "'");
  }
  std::string case_file(const std::string& name, const std::string& file) {
    return rp_test::cases_dir() + "/" + name + "/" + file;
  }
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(Options, HelpVersionAndUnknownArguments) {
  const fs::path d = root_ / "work";
  Result r = run(d, "triplet_sweep", "--help");
  EXPECT_EQ(r.exit_code, 0);
  for (const char* part : {"triplet_sweep", "Case water porosity: 0.2", "phiw_binary_patchy.dat",
                           "--deck FILE", "--dir DIR", "--summary FILE", "--band [--jobs N]",
                           "--jobs N        with --band: N workers", "--version", "  40  complete",
                           "   3  the run went through but a result is not finite"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  EXPECT_NE(run(d, "column_sweep", "--help").out.find("Case water porosity: 0.28"),
            std::string::npos);

  r = run(d, "column_sweep_b", "--version");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("column_sweep_b ", 0), 0u) << r.out;
  EXPECT_GT(r.out.size(), std::string("column_sweep_b \n").size());

  // Unknown or incomplete arguments: usage on standard error, status 1, no file touched.
  for (const char* args : {"--bogus",
                           "extra.deck",
                           "--deck",
                           "--summary=",
                           "--dir",
                           "--jobs 2",
                           "--band --jobs 0",
                           "--band --jobs=two",
                           "--band --jobs 1025",
                           "--band --jobs",
                           "--tolerance",
                           "--tolerance 0",
                           "--tolerance=60%",
                           "--tolerance 1%%",
                           "--tolerance one",
                           "--grade --tolerance=-1",
                           "--fast",
                           "--band --fast-always",
                           "--fast --fast-always",
                           "--solver fast",
                           "--solver",
                           "--solver-option ordering=amd",
                           "--solver mumps --solver-option blr=x",
                           "--solver=mumps --solver-option=ordering",
                           "--solver mumps --solver-option nokey=1"}) {
    SCOPED_TRACE(args);
    r = run(d, "column_sweep", args, case_file("f_3x3_shaley", "deck"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: column_sweep"), std::string::npos) << r.err;
    EXPECT_TRUE(names_in(d).empty());
  }
}

// --solver mumps: a build without MPI refuses it, saying why, and touches
// nothing; the MPI build runs it without mpirun too (a job of one rank).
TEST_F(Options, TheDistributedSolverNeedsTheMpiBuild) {
  const fs::path d = root_ / "work";
  // under the sanitizers OpenMPI's allocations kept to the end count as leaks
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string kept = asan ? asan : "";
  if (rp::mumps_built() && rp_test::kAddressSanitizer)
    setenv("ASAN_OPTIONS", (kept + ":detect_leaks=0").c_str(), 1);
  const Result r = run(d, "triplet_sweep", "--solver mumps", case_file("f_3x3_shaley", "deck"));
  if (asan)
    setenv("ASAN_OPTIONS", kept.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  if (!rp::mumps_built()) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--solver mumps needs the MPI build"), std::string::npos) << r.err;
    EXPECT_TRUE(names_in(d).empty());
    return;
  }
  EXPECT_EQ(r.exit_code, 40) << r.err;
  EXPECT_NE(r.out.find("number of unknowns nodos"), std::string::npos);
}

// --deck and --dir give the run of the same deck on standard input in that
// folder, byte for byte (the running time aside).
TEST_F(Options, DeckAndDirGiveTheSameRunAsStandardInput) {
  const std::string deck = case_file("c_permafrost_map_30", "deck");
  const fs::path plain = root_ / "plain";
  fs::create_directories(plain);
  fs::copy_file(case_file("c_permafrost_map_30", "porosity.frac"), plain / "porosity.frac");
  const Result want = run(plain, "column_sweep", "", deck);
  ASSERT_EQ(want.exit_code, 40);

  const fs::path target = root_ / "new" / "nested";  // created by the program
  fs::create_directories(target);
  fs::copy_file(case_file("c_permafrost_map_30", "porosity.frac"), target / "porosity.frac");
  const Result got = run(root_, "column_sweep", "--deck '" + deck + "' --dir new/nested");
  ASSERT_EQ(got.exit_code, 40) << got.err;
  auto report = [](const std::string& out) { return out.substr(0, out.rfind(" running time=")); };
  EXPECT_EQ(report(got.out), report(want.out));
  // The folder of --dir also keeps the deck and the summary of its run.
  auto with_record = names_in(plain);
  with_record.insert(with_record.end(), {"deck", "summary.json"});
  std::sort(with_record.begin(), with_record.end());
  ASSERT_EQ(names_in(target), with_record);
  for (const auto& name : names_in(plain))
    EXPECT_EQ(read_file((target / name).string()), read_file((plain / name).string())) << name;
  EXPECT_EQ(read_file((target / "deck").string()), read_file(deck));
  EXPECT_EQ(json::parse(read_file((target / "summary.json").string()))["status"], 40);

  // A folder that does not exist yet is created; a deck that cannot be read
  // is an input error naming it.
  const Result missing = run(root_, "column_sweep", "--deck nowhere.deck --dir fresh");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot open the deck file nowhere.deck: No such file"),
            std::string::npos)
      << missing.err;
  EXPECT_TRUE(fs::is_directory(root_ / "fresh"));
  EXPECT_TRUE(names_in(root_ / "fresh").empty());
}

double num(const std::string& line) { return rp_test::split_numbers(line).numbers.back(); }

std::string line_with(const std::string& text, const std::string& start) {
  for (const auto& l : lines_of(text))
    if (l.rfind(start, 0) == 0) return l;
  ADD_FAILURE() << "no line " << start;
  return {};
}

// The summary holds the numbers of the console report and the files, to the
// last bit (both are written with 17 significant digits).
TEST_F(Options, TheSummaryHoldsTheNumbersOfTheReportAndTheFiles) {
  for (const char* name : {"a_permafrost_uniform_20", "c_permafrost_map_30"}) {
    SCOPED_TRACE(name);
    const fs::path d = root_ / name;
    fs::create_directories(d);
    if (fs::exists(case_file(name, "porosity.frac")))
      fs::copy_file(case_file(name, "porosity.frac"), d / "porosity.frac");
    const Result r = run(d, "column_sweep", "--summary s.json", case_file(name, "deck"));
    ASSERT_EQ(r.exit_code, 40) << r.err;
    const json s = json::parse(read_file((d / "s.json").string()));
    EXPECT_EQ(s["schema_version"], 1);
    EXPECT_EQ(s["program"], "column_sweep");
    EXPECT_EQ(s["status"], 40);
    EXPECT_EQ(s["meaning"], "complete");
    EXPECT_TRUE(s["non_finite"].empty());
    const std::string& out = r.out;
    EXPECT_EQ(s["rob_med"].get<double>(), num(line_with(out, " average density rob_med")));
    EXPECT_EQ(s["solver"]["unknowns"].get<int>(), num(line_with(out, " number of unknowns")));
    const json& e = s["estimates"];
    EXPECT_EQ(e["area_change_solid1"]["velocity"].get<double>(),
              num(line_with(out, " from deltavol1 Velocity")));
    EXPECT_EQ(e["area_change_solid1"]["modulus"][1].get<double>(),
              num(line_with(out, " from deltavol1 Im(p33)")));
    EXPECT_EQ(e["cell_averages"]["inv_q_1000"].get<double>(),
              num(line_with(out, " using averages 1000/Q")));
    EXPECT_EQ(e["cell_averages"]["modulus"][0].get<double>(),
              num(line_with(out, " using averages Re(c33)")));
    const auto fort18 = rp_test::split_numbers(read_file((d / "fort.18").string())).numbers;
    EXPECT_EQ(e["area_change_solid3"]["modulus"][0].get<double>(), fort18[1]);
    EXPECT_EQ(e["area_change_solid3"]["modulus"][1].get<double>(), fort18[2]);
    const json& pw = s["plane_waves"];
    ASSERT_EQ(pw.size(), 2u);
    const std::string vp1 = line_with(out, " vp1 = ");
    EXPECT_EQ(pw[0]["vp1"].get<double>(), std::stod(vp1.substr(vp1.find('=') + 1)));
    EXPECT_EQ(pw[1]["cell"], json::array({s["case"]["nx"], s["case"]["ny"]}));
    EXPECT_EQ(pw[1]["vp1"].get<double>(), num(read_file((d / "vp_anal.phiw").string())));
    // The deck values, the case and the inputs.
    const auto deck = rp_test::expected(name)["deck"];
    EXPECT_EQ(s["deck"]["freq"].get<double>(), rp_test::num(deck["freq"]));
    EXPECT_EQ(s["deck"]["layers"][0]["ak_s1"].get<double>(), 38e9);
    EXPECT_EQ(s["case"]["phiw"].get<double>(), 0.28);
    const bool map = fs::exists(d / "porosity.frac");
    EXPECT_EQ(s["inputs"]["map"].is_null(), !map);
    if (map) {
      EXPECT_EQ(s["inputs"]["map"]["path"], "porosity.frac");
      EXPECT_EQ(s["inputs"]["map"]["sha256"].get<std::string>().size(), 64u);
      EXPECT_LT(s["case"]["phiw_field"]["min"].get<double>(),
                s["case"]["phiw_field"]["max"].get<double>());
    } else {
      EXPECT_EQ(s["case"]["phiw_field"]["min"].get<double>(), 0.28);
    }
    EXPECT_EQ(s["inputs"]["deck"]["path"], "standard input");
    EXPECT_GT(s["solver"]["fill_l"].get<long long>(), s["solver"]["stored"].get<long long>() / 2);
  }
}

// A summary is written for every ending, with what the run reached.
TEST_F(Options, ASummaryIsWrittenForEveryEnding) {
  struct Case {
    const char* name;
    std::string args;
    std::string deck;
    int status;
    const char* meaning;
    const char* reached;      // the last section that is not null
    const char* not_reached;  // the first section that is null, or nullptr
  };
  const std::string ok = case_file("f_3x3_shaley", "deck");
  const std::vector<Case> cases = {
      {"stop", "--summary s.json", case_file("fail_12345", "deck"), 12345,
       "lambda1 of cell (1, 1) not positive", "case", "rob_med"},
      {"input error", "--summary s.json --deck missing.deck", ok, 1, "input error", "inputs",
       "deck"},
      {"short deck", "--summary s.json", case_file("input_short_deck", "deck"), 1, "input error",
       "inputs", "deck"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = root_ / c.name;
    const Result r = run(d, "column_sweep", c.args, c.deck);
    EXPECT_EQ(r.exit_code, c.status % 256) << r.err;
    const json s = json::parse(read_file((d / "s.json").string()));
    EXPECT_EQ(s["status"], c.status);
    EXPECT_EQ(s["meaning"], c.meaning);
    EXPECT_FALSE(s[c.reached].is_null());
    if (c.not_reached) {
      EXPECT_TRUE(s[c.not_reached].is_null());
    }
    if (c.status == 1) {
      EXPECT_EQ(s["message"].get<std::string>() + "\n", rp_test::without_warnings(r.err));
    }
  }
}

// --exit-zero turns the exit status of a complete run (and of a band whose
// points all complete) into 0 and leaves every other ending and every file
// as without it.
TEST_F(Options, ExitZeroChangesOnlyTheCompleteEnding) {
  struct Case {
    const char* name;
    std::string args;
    std::string deck;
    int without;  // exit status without --exit-zero
    int with;     // and with it
  };
  const std::string ok = case_file("f_3x3_shaley", "deck");
  const std::vector<Case> cases = {
      {"complete", "--summary s.json", ok, 40, 0},
      {"band", "--band --dir band", ok, 40, 0},
      {"stop", "--summary s.json", case_file("fail_12345", "deck"), 12345 % 256, 12345 % 256},
      {"stop 11", "--summary s.json", case_file("fail_11_equal", "deck"), 11, 11},
      {"input error", "--summary s.json --deck missing.deck", ok, 1, 1},
      {"check", "--check", ok, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result plain = run(root_ / c.name / "plain", "column_sweep", c.args, c.deck);
    const Result zero =
        run(root_ / c.name / "zero", "column_sweep", c.args + " --exit-zero", c.deck);
    EXPECT_EQ(plain.exit_code, c.without) << plain.err;
    EXPECT_EQ(zero.exit_code, c.with) << zero.err;
    auto report = [](const std::string& out) { return out.substr(0, out.rfind("running time=")); };
    EXPECT_EQ(report(zero.out), report(plain.out));
    EXPECT_EQ(names_in(root_ / c.name / "zero"), names_in(root_ / c.name / "plain"));
    if (fs::exists(root_ / c.name / "plain" / "s.json")) {
      const json a = json::parse(read_file((root_ / c.name / "plain" / "s.json").string()));
      const json b = json::parse(read_file((root_ / c.name / "zero" / "s.json").string()));
      EXPECT_EQ(a["status"], b["status"]);
    }
  }
  const Result usage = run(root_, "column_sweep", "--exit-zero --bogus");
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_NE(usage.err.find("[--exit-zero]"), std::string::npos) << usage.err;
}

// Non-finite results are null in the summary and listed by name.
TEST_F(Options, NonFiniteValuesAreNullAndListed) {
  const fs::path d = root_ / "nan";
  fs::create_directories(d);
  std::string deck = read_file(case_file("f_3x3_shaley", "deck"));
  auto lines = lines_of(deck);
  lines.at(19) = "0.0";  // s3 = 0: no shale, NaN moduli
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  std::ofstream(d / "nan.deck") << text;
  const Result r = run(d, "column_sweep", "--deck nan.deck --summary s.json");
  EXPECT_EQ(r.exit_code, 3);
  const json s = json::parse(read_file((d / "s.json").string()));
  EXPECT_EQ(s["status"], 3);
  EXPECT_EQ(s["message"].get<std::string>().rfind("result error: ", 0), 0u);
  ASSERT_FALSE(s["non_finite"].empty());
  for (const auto& name : s["non_finite"]) {
    // Each listed name leads to a null.
    json v = s;
    std::string path = name.get<std::string>();
    std::size_t at = 0;
    while (at < path.size()) {
      std::size_t end = path.find_first_of(".[", at + 1);
      std::string key = path.substr(at, end - at);
      if (key[0] == '.') key = key.substr(1);
      if (key[0] == '[') {
        v = v[std::stoul(key.substr(1))];
        end = path.find(']', at) + 1;
      } else {
        v = v[key];
      }
      at = end == std::string::npos ? path.size() : end;
    }
    EXPECT_TRUE(v.is_null()) << path;
  }
  EXPECT_TRUE(s["estimates"]["area_change_solid1"]["velocity"].is_null());
  EXPECT_EQ(s["inputs"]["deck"]["path"], "nan.deck");
}

// --test: "specified" is the run without the option (the same report and
// files); "bonded" adds the plate estimate to the report and the summary.
// A uniform sample is exact on any grid: resolved whatever its diffusion
// length, no warning; on a heterogeneous one with --test, a frequency whose
// estimated error of 1000/Q is above the tolerance is named on standard
// error with the summary's warning.
TEST_F(Options, TheTwoTests) {
  const std::string name = "a_permafrost_uniform_20";  // 100 Hz: diffusion length 14 mm, h 10 mm
  const std::string deck = case_file(name, "deck");
  const Result help = run(root_ / "help", "column_sweep", "--help");
  // every test of the table, in its order, in the usage and in the refusal
  std::string usage = "[--test ", refusal = "--test takes ";
  for (std::size_t i = 0; i < rp::kTestCount; ++i) {
    const std::string t = rp::kTests[i].name;
    EXPECT_NE(help.out.find(t), std::string::npos) << t;
    usage += (i ? "|" : "") + t;
    refusal += (i == 0 ? "" : i + 1 == rp::kTestCount ? " or " : ", ") + t;
  }
  for (const std::string& part : {std::string("--test TEST"), usage + "]"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const Result bad = run(root_ / "bad", "column_sweep", "--test plate", deck);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find(refusal + ", not \"plate\""), std::string::npos) << bad.err;
  EXPECT_TRUE(names_in(root_ / "bad").empty());

  const fs::path plain = root_ / "plain", specified = root_ / "specified",
                 bonded = root_ / "bonded";
  const Result p = run(plain, "column_sweep", "--summary s.json", deck);
  const Result s = run(specified, "column_sweep", "--test specified --summary s.json", deck);
  const Result b = run(bonded, "column_sweep", "--test=bonded --summary s.json", deck);
  ASSERT_EQ(p.exit_code, 40) << p.err;
  ASSERT_EQ(s.exit_code, 40) << s.err;
  ASSERT_EQ(b.exit_code, 40) << b.err;
  const json ps = json::parse(read_file((plain / "s.json").string()));
  const json ss = json::parse(read_file((specified / "s.json").string()));
  const json bs = json::parse(read_file((bonded / "s.json").string()));

  // Without --test: the specified test, no warning on standard error.
  EXPECT_EQ(ps["test"], "specified");
  EXPECT_EQ(p.err, "STOP 40\n");
  EXPECT_TRUE(ps["resolution"]["resolved"].get<bool>());
  EXPECT_TRUE(ps["resolution"]["uniform"].get<bool>());
  EXPECT_EQ(ps["resolution"]["estimated_error"].get<double>(), 0.0);
  // --test specified: the same report and files, and the warning.
  auto report = [](const std::string& out) { return out.substr(0, out.rfind(" running time=")); };
  EXPECT_EQ(report(s.out), report(p.out));
  ASSERT_EQ(names_in(specified), names_in(plain));
  for (const auto& f : names_in(plain)) {
    if (f != "s.json") {
      EXPECT_EQ(read_file((specified / f).string()), read_file((plain / f).string())) << f;
    }
  }
  EXPECT_EQ(ss["test"], "specified");
  EXPECT_FALSE(ss["estimates"].contains("plate"));
  const json& q = ss["resolution"];
  EXPECT_EQ(q["frequency"].get<double>(), 100.0);
  EXPECT_EQ(q["cell_side"].get<double>(), 0.01);
  EXPECT_EQ(q["cells_per_length"].get<double>(),
            q["min_diffusion_length"].get<double>() / q["cell_side"].get<double>());
  EXPECT_EQ(s.err, "STOP 40\n");

  // --test bonded: nx + 1 unknowns fewer; the plate estimate in the report
  // and the summary; solids 1 and 3 share the top displacement, so the two
  // area changes are one.
  EXPECT_EQ(bs["test"], "bonded");
  EXPECT_EQ(b.err, "STOP 40\n");
  EXPECT_EQ(bs["solver"]["unknowns"].get<int>(), ps["solver"]["unknowns"].get<int>() - 21);
  EXPECT_EQ(bs["resolution"], q);
  const json& e = bs["estimates"]["plate"];
  EXPECT_EQ(e["velocity"].get<double>(), num(line_with(b.out, " bonded plate Velocity(m/s) FE")));
  EXPECT_EQ(e["inv_q_1000"].get<double>(), num(line_with(b.out, " bonded plate 1000/Q FE")));
  EXPECT_EQ(e["q"].get<double>(), num(line_with(b.out, " bonded plate Q FE")));
  EXPECT_EQ(e["modulus"][0].get<double>(), num(line_with(b.out, " bonded plate Re(M) FE")));
  EXPECT_EQ(e["modulus"][1].get<double>(), num(line_with(b.out, " bonded plate Im(M) FE")));
  EXPECT_EQ(line_with(b.out, " deltavol1=").substr(11), line_with(b.out, " deltavol3=").substr(11));
  EXPECT_EQ(p.out.find(" bonded plate"), std::string::npos);
  // A uniform sample: the plate modulus is the locked modulus, whose
  // velocity the fast plane wave reaches at low frequency.
  EXPECT_NEAR(e["velocity"].get<double>() / bs["plane_waves"][1]["vp1"].get<double>(), 1.0, 1e-4);

  // Two halves of different water porosity at 100 Hz (diffusion length
  // under three cells): the estimated error (h/delta)^2/6 is above 1 %,
  // named on standard error with --test only; with --grade the graded
  // grid's bound, within the tolerance.
  const fs::path patchy = root_ / "patchy", plain_patchy = root_ / "plain_patchy",
                 graded = root_ / "graded";
  std::string halves;
  for (int k = 1; k <= 30; ++k)
    for (int j = 1; j <= 30; ++j) halves += j <= 15 ? "  0.3000E+00\n" : "  0.5000E-01\n";
  for (const fs::path& d : {patchy, plain_patchy, graded}) {
    fs::create_directories(d);
    std::ofstream(d / "porosity.frac") << halves;
  }
  const std::string map_deck = case_file("c_permafrost_map_30", "deck");
  const Result m = run(patchy, "column_sweep", "--test bonded --summary s.json", map_deck);
  const Result mp = run(plain_patchy, "column_sweep", "--summary s.json", map_deck);
  const Result mg = run(graded, "column_sweep", "--test bonded --grade --summary s.json", map_deck);
  ASSERT_EQ(m.exit_code, 40) << m.err;
  ASSERT_EQ(mp.exit_code, 40) << mp.err;
  ASSERT_EQ(mg.exit_code, 40) << mg.err;
  const json mr = json::parse(read_file((patchy / "s.json").string()))["resolution"];
  const json mgr = json::parse(read_file((graded / "s.json").string()))["resolution"];
  EXPECT_FALSE(mr["uniform"].get<bool>());
  const double cells = mr["cells_per_length"].get<double>();
  EXPECT_DOUBLE_EQ(mr["estimated_error"].get<double>(),
                   std::fmin(1.0 / (6.0 * cells * cells), 1.0));
  EXPECT_FALSE(mr["resolved"].get<bool>());
  EXPECT_EQ(m.err, mr["warning"].get<std::string>() + "\nSTOP 40\n");
  EXPECT_NE(mr["warning"].get<std::string>().find("run with --grade"), std::string::npos);
  EXPECT_EQ(mp.err, "STOP 40\n");
  EXPECT_TRUE(mgr["graded"].get<bool>());
  EXPECT_TRUE(mgr["resolved"].get<bool>());
  EXPECT_LT(mgr["estimated_error"].get<double>(), 0.01);
  EXPECT_EQ(mg.err, "STOP 40\n");
  EXPECT_LT(mgr["graded_grid"]["smallest_side"].get<double>(),
            mgr["min_diffusion_length"].get<double>());
  EXPECT_NE(mg.out.find(" graded grid: cells, smallest side (m)"), std::string::npos);
}

}  // namespace
