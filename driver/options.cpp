/*
 * Turns the program's arguments into a RunOptions, and builds the usage and help texts and the
 * process's exit status. parse_args walks the arguments once: solver_option gets the first try at
 * an argument after the help check, then come the options without a value, then those with one.
 * The first fault ends the walk with a message in error. Rules that join several options are
 * checked after the walk, so the order of typing does not matter to them. Test names and
 * descriptions come from the table kTests, so messages, usage and help follow a change there.
 */
#include "driver/options.hpp"

#include <cstdlib>

#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/run_driver.hpp"

#ifndef ROCKLAB_VERSION
// The fallback is a string literal, and a value set by the build has to be one too:
// program_version returns the macro as a const char*.
#define ROCKLAB_VERSION "unknown"
#endif

namespace rp {

const char* program_version() { return ROCKLAB_VERSION; }

// The condition covers both parts before the ?, so --exit-zero turns nothing but kNormalEnd into
// 0. Any other status goes through exit_code as it does without the option, and a failed run keeps
// its own exit status.
int exit_status(int status, const RunOptions& opt) {
  return opt.exit_zero && status == kNormalEnd ? 0 : exit_code(status);
}

namespace {

// The value of --solver-option KEY=VALUE into s; false when refused.
bool mumps_setting(const std::string& kv, MumpsSettings& s) {
  // The first '=' ends the key, so a value may contain another one: ooc=a=b gives the key ooc and
  // the value a=b. Text without '=' or with nothing after it is refused here, so v is not empty
  // further down.
  const std::size_t eq = kv.find('=');
  if (eq == std::string::npos || eq + 1 >= kv.size()) return false;
  const std::string key = kv.substr(0, eq), v = kv.substr(eq + 1);
  char* end = nullptr;
  const double x = std::strtod(v.c_str(), &end);
  // The number must take up the whole value: strtod leaves end at the first character it did not
  // use, so 20x is refused. A NaN fails x >= 0, and the limit of 1e9 keeps the casts to int below
  // within range. The result is not acted on until ordering and ooc, whose values are words, have
  // been dealt with.
  const bool number = end && *end == 0 && x >= 0 && x < 1e9;
  if (key == "ordering") {
    static const char* const names[] = {"nd",    "given",  "amd",  "amf",      "qamd",    "pord",
                                        "metis", "scotch", "auto", "ptscotch", "parmetis"};
    for (const char* n : names)
      if (v == n) {
        // The command line's nd is stored under the name "given"; the other names are stored as
        // typed. Typing given is accepted too and has the same effect as nd.
        s.ordering = v == "nd" ? "given" : v;
        return true;
      }
    // A name outside the list ends here as a refused setting, so a misspelt ordering is reported
    // while the arguments are read.
    return false;
  }
  // Handled before the number test because the value is a folder name. Any non-empty text is
  // taken; whether the folder exists or can be written is not looked at here.
  if (key == "ooc") {
    s.out_of_core = true;
    s.ooc_dir = v;
    return true;
  }
  // The keys from here on take a number. blr keeps it as a double, the others cast it to int,
  // which drops a fraction: relax=20.7 stores 20. An unknown key falls through to the last else
  // and is refused.
  if (!number) return false;
  if (key == "blr")
    s.blr = x;
  else if (key == "relax")
    s.relax = static_cast<int>(x);
  else if (key == "memory")
    s.memory_mb = static_cast<int>(x);
  else if (key == "refine")
    s.refine = static_cast<int>(x);
  else if (key == "verbose")
    s.verbose = static_cast<int>(x);
  else
    return false;
  return true;
}

// --ordering, --threads, --solver and --solver-option (as --name value or
// --name=value): true when a is one of them, with error set when its value
// is missing or refused.
bool solver_option(const std::vector<std::string>& args, std::size_t& i, SolverChoice& c,
                   std::string& error) {
  const std::string& a = args[i];
  // With --threads=4 the name is --threads; with no '=' the whole argument is the name. An
  // argument that is none of the four names leaves i and error untouched, so parse_args can go on
  // trying it against its own options.
  const std::size_t eq = a.find('=');
  const std::string name = eq == std::string::npos ? a : a.substr(0, eq);
  if (name != "--ordering" && name != "--threads" && name != "--solver" &&
      name != "--solver-option")
    return false;
  std::string value;
  if (eq != std::string::npos) {
    value = a.substr(eq + 1);
  } else if (i + 1 < args.size()) {
    // This moves the caller's index, so the loop in parse_args resumes after the value. The next
    // argument is taken whatever it looks like: --threads --band reads --band as the thread count,
    // which the digit test then refuses.
    value = args[++i];
  } else {
    error = name + " needs a value";
    return true;
  }
  if (name == "--solver") {
    if (value == "mumps" || value == "builtin")
      c.mumps = value == "mumps";
    else
      error = "--solver takes builtin or mumps (the distributed solver), not \"" + value + "\"";
    return true;
  }
  if (name == "--solver-option") {
    // Set before the value is checked: it records that the option appeared, and a refused value
    // ends the parse through error anyway. Repeated options write into the same settings, so
    // different keys add up and a repeated key keeps its last value.
    c.mumps_options_given = true;
    if (!mumps_setting(value, c.mumps_settings))
      error =
          "--solver-option takes ordering=nd|amd|amf|qamd|pord|metis|scotch|auto|ptscotch|"
          "parmetis, blr=EPS, ooc=DIR, relax=PCT, memory=MB, refine=N or verbose=N, not \"" +
          value + "\"";
    return true;
  }
  if (name == "--ordering") {
    if (value == "md")
      c.ordering = SolverChoice::Ordering::minimum_degree;
    else if (value == "nd")
      c.ordering = SolverChoice::Ordering::nested_dissection;
    else
      error =
          "--ordering takes md (minimum degree) or nd (nested dissection), not \"" + value + "\"";
    return true;
  }
  int t = 0;
  // At most four characters, all digits, so std::stoi below can neither overflow nor throw. A
  // sign, blank or decimal point is refused; 0256 reads as 256, while 0 and 1000 pass this test
  // and fail the range that follows.
  bool digits = !value.empty() && value.size() <= 4;
  for (char ch : value) digits = digits && ch >= '0' && ch <= '9';
  if (digits) t = std::stoi(value);
  if (!digits || t < 1 || t > 256)
    error = "--threads takes a whole number from 1 to 256, not \"" + value + "\"";
  else
    c.threads = t;
  return true;
}

// The names of the tests in table order: "a|b" with sep "|", "a, b or c" with sep " or ".
std::string test_names(const std::string& sep) {
  std::string s;
  for (std::size_t i = 0; i < kTestCount; ++i) {
    // For three names and sep " or ", i = 1 adds a comma and i = 2, the last, adds " or ". With
    // "|" the first half of the condition holds throughout, and a single name gets no separator.
    if (i > 0) s += sep == "|" || i + 1 == kTestCount ? sep : std::string(", ");
    s += kTests[i].name;
  }
  return s;
}

// The tests' lines of --help, the default first: the name in column 19, its
// text from column 30.
std::string test_help() {
  std::string s;
  auto add = [&s](const TestInfo& t) {
    std::string name = t.name;
    // Padding to 11 characters after the 18 blanks leaves 29 characters before the text, which
    // puts it in column 30. resize also cuts a longer name, so a new test needs a name of at most
    // 10 characters to keep a blank before its text.
    name.resize(11, ' ');
    bool first = true;
    for (const char* p = t.help; *p;) {
      const char* end = p;
      while (*end && *end != '\n') ++end;
      s +=
          std::string(18, ' ') + (first ? name : std::string(11, ' ')) + std::string(p, end) + "\n";
      first = false;
      // Steps over a line break but stays on the terminating zero, where the loop's *p test ends
      // it; adding 1 there as well would read past the string. A break at the very end of the text
      // therefore adds no empty line, and an empty text adds no line at all.
      p = *end ? end + 1 : end;
    }
  };
  // The default is added here and skipped in the loop, so it is listed once, and the other tests
  // keep the order of the table.
  add(test_info(kDefaultTest));
  for (const TestInfo& t : kTests)
    if (t.kind != kDefaultTest) add(t);
  return s;
}

}  // namespace

// opt is filled as the arguments are read, so it may be partly written when the result is help,
// version or error; its combinations have been checked only on ArgsAction::run. error must be
// empty on entry, because text left in it would make a valid solver option count as refused. An
// option given twice keeps its last value.
ArgsAction parse_args(const std::vector<std::string>& args, RunOptions& opt, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returns at once, so later arguments and the combination checks are not looked at, while a
    // fault in an earlier argument is still reported instead. A --help standing where an option
    // expects its value is taken as that value: --dir --help names a folder.
    if (a == "--help" || a == "-h") return ArgsAction::help;
    // Tried before the tables below because it splits --name=value itself and may move i past a
    // separate value. True with an empty error means that the option is fully dealt with.
    if (solver_option(args, i, opt.solver, error)) {
      if (!error.empty()) return ArgsAction::error;
      continue;
    }
    if (a == "--version") return ArgsAction::version;
    // Options without a value.
    bool RunOptions::*const flag = a == "--band"          ? &RunOptions::band
                                   : a == "--grade"       ? &RunOptions::grade
                                   : a == "--verify"      ? &RunOptions::verify
                                   : a == "--check"       ? &RunOptions::check
                                   : a == "--exit-zero"   ? &RunOptions::exit_zero
                                   : a == "--fast"        ? &RunOptions::fast
                                   : a == "--fast-always" ? &RunOptions::fast_always
                                                          : nullptr;
    // These options match as whole arguments, so --band=1 is not one of them; it finds no target
    // below either and ends as an unknown argument. The pointer to member selects the field, so a
    // new option of this kind needs just one more case in the chain above, besides its help text.
    if (flag) {
      opt.*flag = true;
      continue;
    }
    // These strings receive the values that still need parsing. target_of hands out their
    // addresses, and comparing target with an address further down tells which option is being
    // handled. The path options point straight into opt instead, so storing the value completes
    // them.
    std::string test_value, jobs_value, tolerance_value, cells_value, angle_value;
    // The value of the option called name, or null.
    auto target_of = [&](const std::string& name) -> std::string* {
      return name == "--deck"          ? &opt.deck_path
             : name == "--dir"         ? &opt.dir
             : name == "--summary"     ? &opt.summary_path
             : name == "--test"        ? &test_value
             : name == "--jobs"        ? &jobs_value
             : name == "--tolerance"   ? &tolerance_value
             : name == "--grade-cells" ? &cells_value
             : name == "--angle-step"  ? &angle_value
                                       : nullptr;
    };
    std::string* target = target_of(a);
    // --name=value as well as --name value
    std::string value;
    bool has_value = false;
    if (!target) {
      const std::size_t eq = a.find('=');
      // Reached when the whole argument is not a known name. The first '=' ends the name, so
      // --dir=a=b gives the folder a=b. If the part before it is unknown too, target stays null
      // and the argument is refused as a whole.
      if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
        target = target_of(a.substr(0, eq));
        value = a.substr(eq + 1);
        has_value = target != nullptr;
      }
    }
    if (!target) {
      error = "unknown argument \"" + a + "\"";
      return ArgsAction::error;
    }
    // Without an inline value the next argument is consumed, even when it starts with dashes:
    // --deck --band takes --band as the deck's path and does not select the band.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return ArgsAction::error;
      }
      value = args[++i];
    }
    // Catches --dir= as well as an empty separate argument. The code below relies on it:
    // value.back() needs a character, and the digit tests of --grade-cells and --jobs would pass
    // an empty text on to std::stod or std::stoi, which throw on it.
    if (value.empty()) {
      error = a + " needs a non-empty value";
      return ArgsAction::error;
    }
    *target = value;
    if (target == &test_value) {
      const TestInfo* t = find_test(value.c_str());
      if (!t) {
        error = "--test takes " + test_names(" or ") + ", not \"" + value + "\"";
        return ArgsAction::error;
      }
      // The kind alone cannot show whether the default test was named or merely left in place;
      // test_given keeps that difference.
      opt.test = t->kind;
      opt.test_given = true;
    }
    if (target == &tolerance_value) {
      // a fraction, or a percentage with %
      const bool percent = value.back() == '%';
      // The sign is cut off before the conversion, so 1% is read as 1 and then divided by 100,
      // giving the same 0.01 as typing the fraction.
      const std::string number = percent ? value.substr(0, value.size() - 1) : value;
      char* end = nullptr;
      double t = number.empty() ? 0.0 : std::strtod(number.c_str(), &end);
      if (percent) t /= 100.0;
      // The empty test has to come first: for a value of just %, strtod is not called and end is
      // still null. The range is written as a negated condition so that a NaN, which fails both
      // comparisons, is refused. The limits apply to the fraction, so 50% and 0.5 are both the
      // largest value accepted.
      if (number.empty() || *end != '\0' || !(t >= 1e-6 && t <= 0.5)) {
        error =
            "--tolerance takes the largest error of 1000/Q accepted, from 0.0001% to 50% "
            "(as 1% or 0.01), not \"" +
            value + "\"";
        return ArgsAction::error;
      }
      opt.tolerance = t;
      opt.tolerance_given = true;
    }
    if (target == &cells_value) {
      const bool digits =
          value.size() <= 12 && value.find_first_not_of("0123456789") == std::string::npos;
      // Twelve digits are within what a double holds exactly, and std::stod cannot throw on them.
      // Any other text becomes 0.0, which the next test refuses together with a typed 0.
      opt.grade_cells = digits ? std::stod(value) : 0.0;
      if (!(opt.grade_cells >= 1.0)) {
        error =
            "--grade-cells takes the most cells of the graded grid, a whole number from 1, "
            "not \"" +
            value + "\"";
        return ArgsAction::error;
      }
    }
    if (target == &angle_value) {
      char* end = nullptr;
      const double a = std::strtod(value.c_str(), &end);
      // end marks the first character strtod did not use, so 5deg is refused, and so is text
      // without a number, where end stays at the start. The negated range also turns away a NaN.
      if (*end != '\0' || !(a >= 0.01 && a <= 90.0)) {
        error = "--angle-step takes the step of the angles in degrees, from 0.01 to 90, not \"" +
                value + "\"";
        return ArgsAction::error;
      }
      opt.angle_step = a;
    }
    if (target == &jobs_value) {
      const bool digits =
          value.size() <= 4 && value.find_first_not_of("0123456789") == std::string::npos;
      // Four digits fit an int, so std::stoi cannot throw here. Refused text becomes 0 and shares
      // the error of a typed 0 or a number above kMaxJobs.
      opt.jobs = digits ? std::stoi(value) : 0;
      if (opt.jobs < 1 || opt.jobs > kMaxJobs) {
        error = "--jobs takes a number of workers from 1 to " + std::to_string(kMaxJobs) +
                ", not \"" + value + "\"";
        return ArgsAction::error;
      }
    }
  }
  // The combinations are checked once the whole command line is known, so --jobs 2 --band and
  // --band --jobs 2 are alike. The first broken rule gives the message. A count above 0 stands for
  // --jobs having been given, since the loop refuses 0.
  if (opt.jobs > 0 && !opt.band) {
    error = "--jobs is the number of workers of a band: it needs --band";
    return ArgsAction::error;
  }
  // Placed before the rule that --verify needs --grade: a stiffness run with --verify alone is
  // told that the two do not go together, not that it should add --grade.
  if (opt.verify && test_info(opt.test).plate_tests) {
    error =
        "--verify checks the estimates of the load tests: the stiffness tests take --grade alone";
    return ArgsAction::error;
  }
  // This compares the value, not whether the option was typed, so --angle-step 5 passes with any
  // test. The 5.0 must stay equal to the initial angle_step of RunOptions; if they differed, a
  // load test run without the option would be refused.
  if (opt.angle_step != 5.0 && !test_info(opt.test).plate_tests) {
    error = "--angle-step sets the angles of the stiffness tests' waves: it needs --test stiffness";
    return ArgsAction::error;
  }
  if (opt.fast && !opt.band) {
    error =
        "--fast solves the points of a band on the factors of their neighbours: it needs --band";
    return ArgsAction::error;
  }
  // A --fast without --band has already been refused above, so asking for --fast here is enough to
  // ensure --band as well.
  if (opt.fast_always && !opt.fast) {
    error = "--fast-always chooses how --fast solves the points: it needs --fast";
    return ArgsAction::error;
  }
  if (opt.verify && !opt.grade) {
    error = "--verify checks a graded grid against a finer one: it needs --grade";
    return ArgsAction::error;
  }
  // An empty --summary value is refused in the loop, so a non-empty path means that the option was
  // given. --dir and --band remain allowed with --check.
  if (opt.check && !opt.summary_path.empty()) {
    error = "--check writes nothing: it takes no --summary";
    return ArgsAction::error;
  }
  return ArgsAction::run;
}

// Continuation lines start with seven blanks, the width of "usage: ", and as many more as the
// program's name has characters, so the options line up for any name. Apart from the test names,
// the options are written out here and must be kept in step with parse_args by hand.
std::string usage_text(const ProgramConfig& cfg) {
  const std::string p = cfg.name;
  return "usage: " + p + " < DECK\n       " + p +
         " [--deck FILE] [--dir DIR] [--summary FILE] [--band [--jobs N] [--fast "
         "[--fast-always]]]\n       " +
         std::string(p.size(), ' ') + " [--test " + test_names("|") +
         "] [--grade [--verify] [--grade-cells N]]\n       " + std::string(p.size(), ' ') +
         " [--tolerance T] [--angle-step D]\n       " + std::string(p.size(), ' ') +
         " [--ordering md|nd] [--threads N] [--exit-zero]\n       " + std::string(p.size(), ' ') +
         " [--solver builtin|mumps [--solver-option KEY=VALUE]]\n       " + p +
         " --check [--deck FILE] [--dir DIR] [--band]\n       " + p + " --help | --version\n";
}

std::string help_text(const ProgramConfig& cfg) {
  // Names the map file and the line format of the one reader this program is configured with: one
  // value per line for MapReader::column, "j k phiw" lines otherwise.
  const std::string map =
      std::string(map_file_name(cfg.map_reader)) + (cfg.map_reader == MapReader::column
                                                        ? " (one value per line, columns 1-12)"
                                                        : " (lines \"j k phiw\")");
  // The case porosity, map format, usage and test list are inserted from the configuration and the
  // test table; the rest is fixed text. Option descriptions start in column 19, where test_help
  // also begins its names. Limits and defaults written in the text, such as 1% for --tolerance or
  // 5 degrees for --angle-step, are copies and have to be changed together with the code that sets
  // them.
  return std::string(cfg.name) +
         ": numerical compressibility test of a heterogeneous porous rock (two solids and\n"
         "water) at one frequency, solved by finite elements. With --test bonded (a plate\n"
         "bonded to both solids on top) the plate estimate is the sample's equivalent\n"
         "complex P-wave modulus, with its velocity and 1000/Q. Both tests also give three\n"
         "responses of the test (from the area change of solid 1, from the cell averages\n"
         "and from the area change of solid 3), which are not moduli of the rock;\n"
         "--test stiffness gives the rock's complex stiffness C11, C13, C33, C55 and the\n"
         "qP and qSV waves at every angle instead;\n"
         "plane-wave theory gives the velocities and 1000/Q of the three P and two S waves\n"
         "of each cell's medium; maps of strains, stress and fluid pressure (responses to\n"
         "the 1 Pa load) are written per cell.\n\n" +
         "Case water porosity: " + fmt_shortest(cfg.case_phiw) +
         " (every cell, when the deck selects the uniform field).\n"
         "Porosity map file (deck model = 1): " +
         map + ", read in the run folder.\n\n" + usage_text(cfg) +
         "\noptions:\n"
         "  --deck FILE     read the deck from FILE (default: standard input)\n"
         "  --dir DIR       run in folder DIR, created if missing: the map file is read and\n"
         "                  the result files are written there (default: the working folder);\n"
         "                  DIR also keeps the deck read (\"deck\"; the whole file when the\n"
         "                  deck is a file) and the run's summary (\"summary.json\", unless\n"
         "                  --summary names another file)\n"
         "  --summary FILE  write a JSON summary of the run to FILE, whatever its ending\n"
         "  --band          run every point of the deck's frequency band: n_freq points\n"
         "                  from freq to freq_max, log-spaced, both ends included. Point i\n"
         "                  runs in sub-folder point_<i> (point_01, point_02, ...) of the\n"
         "                  run folder with the deck's freq set to its frequency: there\n"
         "                  its deck (\"deck\"), result files, report.txt, stderr.txt and\n"
         "                  summary.json, the same as a single run of that deck in that\n"
         "                  folder (the map file is read in the run folder). band.json (or\n"
         "                  the --summary FILE) lists each point's frequency, status and\n"
         "                  folder. One ordering and symbolic factorization per worker, a\n"
         "                  numeric factorization per point; two workers when the band has\n"
         "                  several points and memory permits (or --jobs N). Exit status\n"
         "                  40 when every point completed, else that of the first failed\n"
         "                  point (each failed point is named on standard error). One line\n"
         "                  per finished point on standard error. The run folder is held\n"
         "                  for the whole band (a second run there is refused); each\n"
         "                  point's files appear together when the point ends, as a single\n"
         "                  run's do. With n_freq >= 2, freq or freq_max not above 0 Hz,\n"
         "                  or more points than the memory holds, is an input error\n"
         "  --jobs N        with --band: N workers run the points side by side (at most\n"
         "                  one per point), each with its own arrays and factors, whatever\n"
         "                  the memory (default: two when there are several points and\n"
         "                  memory permits, else one)\n"
         "  --fast          with --band: a point is solved by GMRES preconditioned by the\n"
         "                  factors its worker kept from an earlier point, where that is\n"
         "                  foreseen to cost less than factoring it (many points close\n"
         "                  together on a large grid), else factored (its factors kept\n"
         "                  for the next points); each worker runs one piece of the band\n"
         "                  in order. A point's solution is accepted only when its error\n"
         "                  bound is at most 1e-12 of its largest entry, so that every\n"
         "                  estimate and map entry agrees with the point's own\n"
         "                  factorization far within 1e-9; band.json says per point how\n"
         "                  it was solved: method (krylov or factored), factors_freq,\n"
         "                  iterations, solves, residual, error_bound. The point's files\n"
         "                  are its single run's up to that error (not byte for byte)\n"
         "  --fast-always   with --fast: every point that has factors to use tried by\n"
         "                  GMRES first, whatever it costs (for studies of the method)\n"
         "  --check         read the deck and, when it asks for one, the map file exactly\n"
         "                  as a run does, print what was read as JSON on standard output\n"
         "                  and run nothing, write nothing. Exit status 0 when a run would\n"
         "                  accept the inputs, 1 when it would refuse them (the reason also\n"
         "                  on standard error, after the warnings). JSON keys: usable\n"
         "                  (true/false), status (null, or the status the run would end\n"
         "                  with: 1, 2 or 11), meaning, message, deck (the values as read,\n"
         "                  as in the summary; null unless read whole), lines (the deck\n"
         "                  line of each value, same layout), h, map (path, cells, phiw\n"
         "                  min/mean/max; null when none was read), band (with --band:\n"
         "                  points, first, last), warnings (file, line, field, text each),\n"
         "                  inputs (deck and map path and sha256); see docs/results.md\n"
         "  --test TEST     the compressibility test (default: " +
         test_name(kDefaultTest) + "):\n" + test_help() +
         "                  With --test, a frequency whose estimated error of 1000/Q is\n"
         "                  above the tolerance is named on standard error (never on a\n"
         "                  uniform sample, where the test is exact on any grid)\n"
         "  --angle-step D  with --test stiffness: the qP and qSV waves every D degrees\n"
         "                  from the vertical, 0 to 90 (default 5)\n"
         "  --grade         solve on a graded grid: every cell divided into rectangles\n"
         "                  that shrink geometrically toward the grid lines where the\n"
         "                  cell properties jump, down to a tenth of the pressure\n"
         "                  diffusion length at the run's frequency, so that the answer\n"
         "                  is converged above the attenuation peak too; maps and\n"
         "                  estimates stay those of the deck's cells, the report and the\n"
         "                  summary (resolution.graded_grid) give the graded grid\n"
         "  --tolerance T   the largest estimated error of 1000/Q accepted, as 1% or\n"
         "                  0.01 (default 1%): with --grade the grading is made for it,\n"
         "                  otherwise it sets when the resolution warns\n"
         "  --grade-cells N with --grade: the most cells the graded grid may have (default:\n"
         "                  no limit); a grading that needs more is coarsened until it\n"
         "                  fits, and its estimated error grows accordingly\n"
         "  --verify        with --grade: solve the case also on a grid graded once more\n"
         "                  (half the growth of the pieces, about twice the cells a side)\n"
         "                  and take the error of every estimate from the two grids, with\n"
         "                  the extrapolated modulus (summary resolution.verified); the\n"
         "                  run's results stay those of its own grid\n"
         "  --ordering md|nd  order of the unknowns for the sparse LU factorization: md\n"
         "                  minimum degree, factorized row by row (the default up to 60 x 60\n"
         "                  cells), nd nested dissection, factorized by supernodes (the\n"
         "                  default beyond 60 x 60; md there orders by minimum degree for\n"
         "                  the supernodal factorization). Results agree to about 1e-12\n"
         "  --threads N     threads of the supernodal factorization (default 1); the results\n"
         "                  are the same bits for any N\n"
         "  --solver S      builtin (the default) or mumps: the distributed solver (parallel\n"
         "                  MUMPS) on the ranks of an MPI job, mpirun -n N PROGRAM --solver\n"
         "                  mumps ...; rank 0 runs as always, every rank assembles its band\n"
         "                  of cell rows and factorizes its part (needs the MPI build; see\n"
         "                  docs/cluster.md)\n"
         "  --solver-option KEY=VALUE  with --solver mumps, repeatable: ordering=nd (the\n"
         "                  grid's nested dissection, default) or one of MUMPS's (amd, amf,\n"
         "                  qamd, pord, metis, scotch, auto, ptscotch, parmetis), blr=EPS\n"
         "                  (block low-rank compression), ooc=DIR (factors out of core in\n"
         "                  DIR), relax=PCT, memory=MB (per rank), refine=N, verbose=N\n"
         "  --exit-zero     exit with status 0, not 40, when the run completes (with --band:\n"
         "                  when every point completes), for batch schedulers, xargs, make\n"
         "                  and set -e; every other ending exits as without it\n"
         "  --help          this text\n"
         "  --version       the program's version\n\n"
         "The console report goes to standard output; warnings, messages and \"STOP n\" to\n"
         "standard error; the summary keeps every warning too (\"warnings\"). The result\n"
         "files appear when the run ends; a run in progress holds its folder, and a\n"
         "second run there is refused. A run killed while moving its files into place\n"
         "leaves the list of moves in .rocklab-partial; the next run there completes it.\n"
         "Documentation: README.md and docs/results.md (installed in share/doc/rocklab).\n\n"
         "exit statuses:\n"
         "  40  complete run (0 with --exit-zero)\n"
         "   1  input error: deck or map file missing, short, unreadable or refused\n"
         "   2  output error: a result cannot be written, another run holds the folder, or\n"
         "      the grid does not fit in memory\n"
         "   3  the run went through but a result is not finite (NaN or infinite)\n"
         "  other values: a stop of the computation, shown as \"STOP n\" (n modulo 256 is the\n"
         "  exit status): 9, 99 solver; 11, 555, 45678 phase fractions; 12345, 12346,\n"
         "  45687, 45688 elastic moduli; 99998, 99999 friction; 2000-2004 plane waves.\n"
         "\nMemory and time: any nx x ny grid that fits in memory. Measured on 2 shared\n"
         "cores: 60 x 60 about 0.6 s of processor time and 150 MB (0.3 s and 92 MB with\n"
         "--ordering nd); 120 x 120 about 2.2 s and 350 MB; 240 x 240 about 12 s and\n"
         "1.4 GB; 500 x 500 about 78 s and 6.9 GB. Beyond 60 x 60 memory grows about as\n"
         "n^1.0 and time as n^1.2 with the n unknowns. A grid whose arrays or LU factors\n"
         "do not fit in the memory available (or under the address-space limit, ulimit\n"
         "-v) ends with status 2 and a message saying what it needs and what there is.\n";
}

}  // namespace rp
