// The run driver shared by the three programs.
#pragma once

#include <istream>
#include <string>

#include "core/records.hpp"

namespace rp {

// What distinguishes the three programs.
enum class MapReader { column, triplet };
struct ProgramConfig {
  double case_phiw;       // case water porosity
  MapReader map_reader;   // porosity-map reader
};

inline constexpr ProgramConfig kColumnSweep{0.28, MapReader::column};
inline constexpr ProgramConfig kColumnSweepB{0.2, MapReader::column};
inline constexpr ProgramConfig kTripletSweep{0.2, MapReader::triplet};

// One batch run in the working directory: deck from `deck`, console report to
// `con`. Returns the stop status (40 after a complete run); the run's files
// are flushed and closed whatever the status. For an input or output error
// the message is written to `err`.
int run_program(const ProgramConfig& cfg, std::istream& deck, Out& con, std::FILE* err);

// Program entry used by the three executables: standard input and output,
// "STOP n" on standard error, returns the exit code.
int program_main(const ProgramConfig& cfg);

}  // namespace rp
