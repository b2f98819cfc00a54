// The stop convention: a routine anywhere in the program ends the run with a
// status. The stop travels up to the program's entry point as a Stop value,
// which closes the run's files, writes "STOP n" on standard error and exits
// with n modulo 256. Tests catch the Stop to observe it.
#pragma once

#include <string>

namespace rp {

// Status of every input error (missing, short, unreadable or out-of-range
// input) and of every failed write.
inline constexpr int kInputErrorStatus = 1;
inline constexpr int kOutputErrorStatus = 2;
inline constexpr int kNormalEnd = 40;

struct Stop {
  int status = 0;
  std::string message;  // for input and output errors: what went wrong; empty otherwise
  bool is_io_error() const { return status == kInputErrorStatus || status == kOutputErrorStatus; }
};

// End the run with a status of the program's table.
[[noreturn]] void stop_run(int status);

// End the run with an input error; the message names the file, line, field,
// text found and what was expected.
[[noreturn]] void input_error(const std::string& message);

// End the run with an output error (a write that failed).
[[noreturn]] void output_error(const std::string& message);

// The exit code the operating system keeps for a status.
inline int exit_code(int status) { return status & 255; }

}  // namespace rp
