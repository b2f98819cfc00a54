// The points of a band and their folders: the checks of a band's deck, the
// run of one point with every file of its folder going through the folder's
// temporary subfolder and final moves, and the band summary.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/input.hpp"
#include "driver/run_driver.hpp"

namespace rp {

// One point of a band while the band runs (kept for every point, so small).
struct BandPoint {
  double freq = 0;
  int status = -1;       // -1: not run
  std::string message;   // why the point failed, when it did
  BandSolve solve;       // --fast: how the point's system was solved
  double next_freq = 0;  // --fast: the frequency of the point its worker runs next (0: none)
};

// Name of the folder of point i (0-based) of n: point_01, point_02, ...
// (at least two digits, as many as n has).
std::string band_point_folder(std::size_t i, std::size_t n);

// Files of a point's folder besides the run's result files.
const std::vector<std::string>& band_point_names();

// With n_freq >= 2: freq and freq_max above 0 Hz and room in memory for the
// points; an input error naming the field and its line in the deck
// deck_name otherwise.
void check_band(const InputDeck& d, const DeckLines& lines, const std::string& deck_name);

// Runs the point's deck in sub-folder folder (created if missing) of the
// band's folder band.dir as a single run there: its deck, result files,
// report.txt, stderr.txt and summary.json are written into the folder's
// temporary subfolder and moved into place together when the run ends with a
// status other than an input or output error; otherwise the folder stays as
// it was and p.message says why. The point reads the map file in band.map_dir
// and runs the compressibility test band.test; warn_resolution and the solver
// choice as in band.
void run_band_point(const ProgramConfig& cfg, const std::string& deck, const std::string& folder,
                    BandPoint& p, RunWorker& worker, const RunRequest& band);

// What the band summary says besides its points.
struct BandSummary {
  const ProgramConfig* cfg = nullptr;
  std::string deck_name;
  TestKind test = TestKind::specified;
  int status = 0;
  std::string message;  // why the band did not run, when it did not
  int workers = 0;
  std::vector<int> orderings;
  bool fast = false;  // --fast: each point says how it was solved
};

// Writes the band summary to path, whole or not at all: the points written
// one by one, so that a band of many points needs no copy of them in memory.
// An output error naming it as shown (path when empty) when it cannot be
// written.
void write_band_summary(const std::string& path, const BandSummary& b,
                        const std::vector<BandPoint>& points, const std::string& shown = {});

}  // namespace rp
