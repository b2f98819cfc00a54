// The system of the uniform 60 x 60 permafrost deck with nx = ny = size, as a
// run assembles it, for the benchmarks of the solver.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "driver/case_system.hpp"

inline std::unique_ptr<rp::CaseSystem> system_of(int size) {
  std::ifstream in(RP_CASES_DIR "/e_permafrost_uniform_60/deck");
  std::string line, text;
  for (int k = 1; std::getline(in, line); ++k) {
    if (k == 5 || k == 6) line = std::to_string(size);
    text += line + "\n";
  }
  std::istringstream deck(text);
  rp::LineReader reader(deck, "deck");
  rp::Out con;
  con.capture();
  auto cs = std::make_unique<rp::CaseSystem>();
  rp::assemble_case(rp::kColumnSweepB, reader, con, *cs);
  return cs;
}
