// Tests that start the programs as a shell would: a scratch folder per test,
// a program run in a folder with its standard output and error captured, and
// joined, the inverse of lines_of (support/compare.hpp).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/cases.hpp"
#include "support/compare.hpp"
#include "support/folders.hpp"

namespace rp_test {

inline std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

struct ProgramOutcome {
  int exit_code = -1;
  std::string out, err;
};

// A scratch folder per test (ScratchTest) and programs run in it.
class ProgramTest : public ScratchTest {
 protected:
  // `program args` in cwd (created if missing); `input` is the shell
  // redirection of standard input.
  ProgramOutcome run(const std::filesystem::path& cwd, const std::string& program,
                     const std::string& args, const std::string& input = "< /dev/null") {
    std::filesystem::create_directories(cwd);
    const std::string cmd = "cd '" + cwd.string() + "' && timeout 300 '" + program_path(program) +
                            "' " + args + " " + input + " > '" + (root_ / "out").string() +
                            "' 2> '" + (root_ / "err").string() + "'";
    const int rc = std::system(cmd.c_str());
    ProgramOutcome o;
    o.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = read_file((root_ / "out").string());
    o.err = read_file((root_ / "err").string());
    return o;
  }
};

}  // namespace rp_test
