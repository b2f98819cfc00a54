// The stop convention: a routine anywhere in the program ends the run with a
// status. The stop travels up to the program's entry point as a Stop value,
// which closes the run's files and exits with the status modulo 256. A stop
// without a message writes "STOP n" on standard error; one with a message
// (input, output and result errors) writes the message instead. Tests catch
// the Stop to observe it.
#pragma once

#include <string>

namespace rp {

// Every status a run can end with, and its cause.
enum Status : int {
  kInputErrorStatus = 1,      // deck or map file missing, short, unreadable, or a value refused
  kOutputErrorStatus = 2,     // a result file cannot be written, arrays cannot be allocated,
                              // or another run holds the run folder
  kResultNotFinite = 3,       // the run went through but a result is NaN or infinite
  kOrderingFailed = 9,        // the minimum-degree ordering failed (work space too small)
  kPermafrostPorosity = 11,   // permafrost layer water porosity not below its absolute porosity
  kNormalEnd = 40,            // complete run
  kFactorizationFailed = 99,  // zero or negligible pivot, or LU work space too small
  kBadMaterial = 222,         // a cell's material number outside the layers
  kFractionsSum = 555,        // phase fractions of a cell do not add up to 1
  kVp1NotPositive = 2000,     // plane-wave velocities not positive: vp1 ..
  kVp2NotPositive = 2001,
  kVp3NotPositive = 2002,
  kVs1NotPositive = 2003,
  kVs2NotPositive = 2004,       // .. vs2
  kLambda1NotPositive = 12345,  // lambda1 of cell (1, 1) not positive
  kLambda3NotPositive = 12346,  // lambda3 of cell (1, 1) not positive
  kNoIce = 45678,               // permafrost cell without ice (solid-3 fraction not in (0, 1))
  kStrainEnergy1 = 45687,       // strain energy not positive definite (compressional part)
  kStrainEnergy2 = 45688,       // strain energy not positive definite (shear part)
  kFriction2 = 99998,           // friction matrix with solid-3 coupling not positive
  kFriction1 = 99999,           // friction matrix of cell (1, 1) not positive
};

// A status with its name (the constant's, without the k) and a short meaning.
struct StatusInfo {
  int status;
  const char* name;
  const char* meaning;
};

// Every status of the table above, in increasing order.
const StatusInfo* status_table_begin();
const StatusInfo* status_table_end();

// A short meaning of a status, for summaries and messages.
const char* status_meaning(int status);

struct Stop {
  int status = 0;
  std::string message;  // what went wrong, for the statuses that carry a message; empty otherwise
  bool is_io_error() const { return status == kInputErrorStatus || status == kOutputErrorStatus; }
  bool has_message() const { return !message.empty(); }
};

// End the run with a status of the table.
[[noreturn]] void stop_run(int status);

// End the run with an input error; the message names the file, line, field,
// text found and what was expected.
[[noreturn]] void input_error(const std::string& message);

// End the run with an output error (a write that failed).
[[noreturn]] void output_error(const std::string& message);

// The exit code the operating system keeps for a status.
inline int exit_code(int status) { return status & 255; }

}  // namespace rp
