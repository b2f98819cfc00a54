// A program run inside the test process (run_program) on a deck, in a folder
// of the test's: its status, console report and standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "driver/run_driver.hpp"

namespace rp_test {

struct InProcessRun {
  int status = 0;
  std::string report, err;
};

// Runs `deck` as the program of `cfg` with `dir` (created) as its run and map
// folder.
inline InProcessRun run_in_process(const rp::ProgramConfig& cfg, const std::string& deck,
                                   const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::istringstream in(deck);
  rp::RunRequest req;
  req.deck = &in;
  req.dir = req.map_dir = dir.string();
  rp::Out con;
  con.capture();
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* err = open_memstream(&buf, &len);
  InProcessRun r;
  r.status = rp::run_program(cfg, req, con, err);
  std::fclose(err);
  r.err.assign(buf, len);
  std::free(buf);
  r.report = con.captured();
  return r;
}

}  // namespace rp_test
