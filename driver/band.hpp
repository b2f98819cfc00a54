// A whole frequency band in one process: every point of the deck's sweep run
// as the single run of the deck with freq set to the point's frequency, each
// in its own sub-folder of the run folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/run_driver.hpp"

namespace rp {

// Frequencies of the deck's sweep: n_freq points from freq to freq_max,
// log-spaced with both ends included; n_freq <= 1 gives freq alone.
std::vector<double> band_frequencies(double freq, double freq_max, int n_freq);

// The deck text with its first line (freq) replaced by f, printed so that it
// reads back as the same double; the line end is kept.
std::string deck_with_frequency(const std::string& deck, double f);

// Runs the band of the deck of req in the working folder: point i in
// sub-folder point_<i> (numbered from 1, at least two digits) with its deck,
// results, report.txt, stderr.txt and summary.json; the band summary in
// req.summary_path, or band.json when none is given. Failed points are named
// on err. Returns 40 when every point completed, else the status of the
// first failed point.
int run_band(const ProgramConfig& cfg, const RunRequest& req, std::FILE* err);

}  // namespace rp
