// A whole frequency band in one process: every point of the deck's sweep run
// as the single run of the deck with freq set to the point's frequency, each
// in its own sub-folder of the run folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "driver/run_driver.hpp"

namespace rp {

// The band rule, the one place the programs compute a sweep frequency:
// point k (0-based) of n_freq points from freq to freq_max, log-spaced with
// both ends included, 10^(log10 freq + k (log10 freq_max - log10 freq) /
// (n_freq - 1)) evaluated in that order (so that the end points are the
// rule's, not necessarily freq and freq_max themselves); n_freq <= 1 gives
// freq. rocklab's log_band (python/rocklab/band.py) computes the same
// doubles, which test_band checks bit for bit.
double band_frequency(double freq, double freq_max, int n_freq, int k);

// Frequencies of the deck's sweep: band_frequency of every point; n_freq <= 1
// gives freq alone.
std::vector<double> band_frequencies(double freq, double freq_max, int n_freq);

// The deck text with its first line (freq) replaced by f, printed so that it
// reads back as the same double; the line end is kept.
std::string deck_with_frequency(const std::string& deck, double f);

// Runs the band of the deck of req in the run folder req.dir (every point
// reads the map file in req.map_dir): point i in sub-folder point_<i>
// (numbered from 1, at least two digits) with its deck, results, report.txt,
// stderr.txt and summary.json; the band summary in req.summary_path, or
// band.json of the run folder when none is given. Failed points are named
// on err. Returns 40 when every point completed, else the status of the
// first failed point. jobs workers run the points side by side (at most one
// per point); 0 chooses from the memory: two when there are several points
// and a second worker's arrays and factors fit, else one.
int run_band(const ProgramConfig& cfg, const RunRequest& req, std::FILE* err, int jobs = 0);

}  // namespace rp
