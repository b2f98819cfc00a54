// The check-only mode of the programs (--check): the deck and the porosity map
// read exactly as a run reads them, what was read printed as JSON, nothing
// run and nothing written. Also the checks a band makes of its deck before any
// point runs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/deck.hpp"
#include "core/readers.hpp"
#include "core/stop.hpp"
#include "driver/input.hpp"
#include "driver/run_driver.hpp"

namespace rp {

// What a check read, and the first refusal.
struct InputCheck {
  Stop refusal;            // status 0: the inputs are usable
  bool deck_read = false;  // the whole deck was read and accepted
  InputDeck deck;          // as read
  DeckLines lines;
  std::vector<ReadWarning> warnings;  // every warning, in the order printed
  std::string deck_sha256;            // of the deck bytes read
  bool map_read = false;              // the map file was read whole
  std::string map_path, map_sha256;
  long long map_cells = 0;
  double phiw_min = 0, phiw_mean = 0, phiw_max = 0;
  bool band = false;  // the band was checked (--band)
  long long band_points = 0;
  double band_first = 0, band_last = 0;
  bool usable() const { return refusal.status == 0; }
};

// Reads the deck and, when it asks for one, the program's map file in the
// working folder (or, when map_dir is given, in that folder, an input error
// when there is no such folder), as a run does:
// the same readers, checks and warnings (printed on warnings unless null, and
// kept in c.warnings). Nothing is written.
void check_inputs(const ProgramConfig& cfg, LineReader& deck, std::FILE* warnings,
                  const std::string& map_dir, InputCheck& c);

// Bytes a band keeps per point while it runs.
std::size_t band_bytes_per_point();

// The checks of a deck read whole that a band adds: with two points or more,
// freq and freq_max above 0 Hz, and room in memory for every point. An input
// error naming the field otherwise; deck_name is the deck's name in messages.
void check_band(const InputDeck& d, const DeckLines& lines, const std::string& deck_name);

// The check as JSON text (the layout documented in --help and docs/results.md).
std::string check_json(const ProgramConfig& cfg, const InputCheck& c, const std::string& deck_name);

// The --check mode of program_main: the deck of req, the map in dir (the
// working folder when empty; a folder that does not exist is not created).
// JSON on out, warnings and the refusal on err; returns the exit code, 0 when
// the inputs are usable, 1 when they are refused.
int run_check(const ProgramConfig& cfg, const RunRequest& req, const std::string& dir, bool band,
              std::FILE* out, std::FILE* err);

}  // namespace rp
