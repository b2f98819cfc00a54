// The JSON summary of a run (--summary FILE): what was asked, how the run
// ended and what it computed, with units as documented in docs/results.md.
#pragma once

#include <string>
#include <vector>

#include "core/readers.hpp"
#include "core/types.hpp"
#include "driver/case_results.hpp"
#include "driver/run_driver.hpp"

namespace rp {

inline constexpr int kSummarySchemaVersion = 1;

// How far a run got; each stage adds to what the summary can report.
struct RunProgress {
  bool deck_read = false;    // the whole deck was read and accepted
  bool phiw_ready = false;   // the water-porosity field was built
  bool plane_waves = false;  // average density and plane waves computed
  bool assembled = false;    // the system was assembled
  bool solved = false;       // the system was solved
  bool estimates = false;    // every estimate and map was computed
};

// Where the inputs came from, with the SHA-256 of the bytes read.
struct InputRecord {
  std::string path;
  std::string sha256;
};

struct SummaryInput {
  const ProgramConfig* cfg = nullptr;
  TestKind test = TestKind::specified;
  int status = 0;
  std::string message;
  RunProgress progress;
  const InputDeck* deck = nullptr;
  const CellArray* phiw = nullptr;
  const CaseResults* res = nullptr;
  int unknowns = 0;
  long long stored = 0, fill_l = -1, fill_u = -1;
  StageTimes times;
  InputRecord deck_input;
  bool map_read = false;
  InputRecord map_input;
  const std::vector<ReadWarning>* warnings = nullptr;  // every warning the run printed
};

// The summary as JSON text. Numbers read back to the same double; a value
// that is not finite is null and its name is listed in "non_finite".
std::string summary_json(const SummaryInput& in);

// Writes text to path atomically (a temporary file beside it, then moved
// into place); an output error when that fails.
void write_file_atomically(const std::string& path, const std::string& text);

// SHA-256 of bytes, as 64 hexadecimal digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(std::string_view bytes);
  std::string hex();

 private:
  void* ctx_;
};

// SHA-256 of a file's bytes; empty when it cannot be read.
std::string file_sha256(const std::string& path);

}  // namespace rp
