/*
 * Runs one point of a frequency band in its own sub-folder and writes the JSON summary of the
 * whole band. check_band refuses an unusable sweep by throwing a Stop before any point starts.
 * run_band_point then stages the deck, report, standard error and summary in the folder's
 * temporary area, runs the program on the caller's worker, and either commits the files or
 * discards them. Its outcome travels back in the BandPoint, which write_band_summary later turns
 * into one array element per point.
 */
#include "driver/band_folder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/large_block.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/journal.hpp"
#include "driver/run_files.hpp"
#include "driver/run_folder.hpp"
#include "driver/summary.hpp"

namespace rp {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string band_point_folder(std::size_t i, std::size_t n) {
  // The width is the digit count of n, but at least 2: i = 4 of n = 9 gives point_05, and i = 6 of
  // n = 120 gives point_007. With i < n the number is never longer than the width, so the unsigned
  // subtraction cannot wrap.
  const std::size_t width = std::max<std::size_t>(2, std::to_string(n).size());
  const std::string number = std::to_string(i + 1);
  return "point_" + std::string(width - number.size(), '0') + number;
}

const std::vector<std::string>& band_point_names() {
  static const std::vector<std::string> names = {"deck", "report.txt", "stderr.txt",
                                                 "summary.json"};
  return names;
}

namespace {

std::string gigabytes(double bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

// text into path, whole or not at all.
void write_whole(const std::string& path, const std::string& text, const std::string& what) {
  // The temporary name lies beside the target, so the rename stays within one directory, and the
  // process id keeps two processes from sharing it.
  const std::string tmp = path + ".partial-" + std::to_string(::getpid());
  if (const int err = write_via_rename(tmp, path, text); err != 0) {
    output_error("output error: cannot write " + what + ": " + std::strerror(err));
  }
}

// The message of a point that ended with an input or output error: its
// summary says it, else the last line of its standard error.
std::string failure_message(const RunFolder& f) {
  // Reads the temporary copies, so it has to run after both streams are closed and before the
  // folder is discarded. A missing or malformed summary, or one with an empty message, falls
  // through to the standard error text.
  try {
    std::ifstream in(f.temp_path("summary.json"));
    if (in) {
      const json s = json::parse(in);
      if (s.contains("message") && s["message"].is_string() &&
          !s["message"].get<std::string>().empty())
        return s["message"].get<std::string>();
    }
  } catch (const std::exception&) {
  }
  std::ifstream in(f.temp_path("stderr.txt"));
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

}  // namespace

void check_band(const InputDeck& d, const DeckLines& lines, const std::string& deck_name) {
  // With fewer than two points band_frequency returns freq as it stands and takes no logarithm, so
  // the checks below do not apply.
  if (d.n_freq < 2) return;
  const std::string band = " (--band with n_freq = " + std::to_string(d.n_freq) + ")";
  auto refuse = [&](int line, const char* field, const std::string& found,
                    const std::string& expected) {
    input_error("input error in " + deck_name + ", line " + std::to_string(line) + ", field " +
                field + ": found " + found + ", expected " + expected);
  };
  // log10 of a band end at 0 Hz gives frequencies that are not numbers.
  if (!(d.freq > 0.0))
    refuse(lines.run[0], "freq", fmt_shortest(d.freq), "a band start above 0 Hz" + band);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(d.freq_max > 0.0))
    refuse(lines.run[1], "freq_max", fmt_shortest(d.freq_max), "a band end above 0 Hz" + band);
  // Counts just the BandPoint array, in double so that the product cannot overflow an integer.
  const double need = static_cast<double>(d.n_freq) * static_cast<double>(sizeof(BandPoint));
  const double avail = static_cast<double>(meminfo_bytes("MemAvailable"));
  // An available figure of 0 skips this check; run_band still catches a failed allocation when it
  // sizes the array.
  if (avail > 0 && need > avail)
    refuse(lines.run[2], "n_freq", std::to_string(d.n_freq),
           "a band whose points fit in memory (" + std::to_string(d.n_freq) + " points need " +
               gigabytes(need) + ", " + gigabytes(avail) + " available)");
}

void run_band_point(const ProgramConfig& cfg, const std::string& deck, const std::string& folder,
                    BandPoint& p, RunWorker& worker, const RunRequest& band) {
  // Declared outside the try block so that the handlers at the end can discard what was staged.
  RunFolder rf;
  try {
    const std::string path = in_folder(band.dir, folder);
    std::error_code ec;
    // A directory left by an earlier run is not an error here, so a band can be run again in the
    // same place. Just the last level is created; the band folder must exist already.
    fs::create_directory(path, ec);
    if (ec || !fs::is_directory(path)) {
      p.status = kOutputErrorStatus;
      p.message = "output error: cannot use the folder " + folder + ": " +
                  (ec ? ec.message() : std::string("not a directory"));
      return;
    }
    // The point's folder is held while the point runs; everything it
    // writes goes to the folder's temporary subfolder first.
    rf.acquire(path);
    write_whole(rf.temp_path("deck"), deck, "the deck of " + folder);
    std::FILE* report = std::fopen(rf.temp_path("report.txt").c_str(), "w");
    std::FILE* err = std::fopen(rf.temp_path("stderr.txt").c_str(), "w");
    if (!report || !err) {
      // Saved first, because the fclose calls may change errno.
      const int e = errno;
      if (report) std::fclose(report);
      if (err) std::fclose(err);
      rf.discard();
      p.status = kOutputErrorStatus;
      p.message = "output error: cannot create the report of " + folder + ": " + std::strerror(e);
      return;
    }
    std::istringstream in(deck);
    // The request points at the local stream and folder, which both outlive the run. Settings come
    // from the band's request, while the deck, folder and summary path are this point's own.
    RunRequest req;
    req.deck = &in;
    req.deck_name = "deck";
    req.summary_path = rf.temp_path("summary.json");
    req.dir = path;
    req.map_dir = band.map_dir;
    req.folder = &rf;
    req.test = band.test;
    req.warn_resolution = band.warn_resolution;
    req.solver = band.solver;
    req.grade = band.grade;
    req.verify = band.verify;
    req.grade_cells = band.grade_cells;
    req.grading = band.grading;
    req.tolerance = band.tolerance;
    req.angle_step = band.angle_step;
    req.fast = band.fast;
    req.fast_always = band.fast_always;
    req.fast_next = p.next_freq;
    Out con;
    con.attach(report, "standard output");
    // The worker is shared by successive points, so the earlier solve record is cleared; otherwise
    // a run that stops before solving could be credited with it.
    worker.forget_band_solve();
    p.status = run_program(cfg, req, con, err, nullptr, worker);
    if (const BandSolve* solve = worker.band_solve(); req.fast && solve) p.solve = *solve;
    write_stop_line(p.status, err);
    // Buffered text may fail to reach the disk until the close, so both results count. Either
    // failure replaces the status of the run.
    const bool bad = std::fclose(report) != 0;
    if (std::fclose(err) != 0 || bad) {
      p.status = kOutputErrorStatus;
      p.message = "output error: cannot write the report of " + folder;
    }
    if (p.status == kInputErrorStatus || p.status == kOutputErrorStatus) {
      // As after a single run that failed so: the folder as it was.
      if (p.message.empty()) p.message = failure_message(rf);
      rf.discard();
      return;
    }
    // Reached by completed runs and also by numerical stops such as status 99, whose files are
    // kept for inspection.
    std::vector<std::string> names = RunFiles::names();
    names.insert(names.end(), band_point_names().begin(), band_point_names().end());
    rf.commit(names);
  } catch (const Stop& s) {
    p.status = s.status;
    p.message = s.message;
    rf.discard();
  } catch (const std::exception& e) {
    // Any other standard exception, such as running out of memory, becomes this point's status 2,
    // and the worker can go on to the next point.
    p.status = kOutputErrorStatus;
    p.message = std::string("output error: ") + e.what();
    rf.discard();
  }
}

void write_band_summary(const std::string& path, const BandSummary& b,
                        const std::vector<BandPoint>& points, const std::string& shown) {
  json head;
  head["program"] = b.cfg->name;
  head["deck"] = b.deck_name;
  head["test"] = test_name(b.test);
  head["status"] = b.status;
  head["message"] = b.message;
  head["workers"] = b.workers;
  head["orderings"] = b.orderings;
  if (b.fast) head["fast"] = true;
  // The head without its closing brace, then the points one by one.
  std::string text = head.dump(2);
  text.erase(text.size() - 2);  // "\n}"
  text += ",\n  \"points\": [";
  const std::string tmp = path + ".partial-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  // Holds the first error; once it is set, put writes nothing, so a null f is never used.
  int err = f ? 0 : errno;
  auto put = [&](const std::string& s) {
    if (err == 0 && std::fwrite(s.data(), 1, s.size(), f) != s.size()) err = errno;
  };
  put(text);
  for (std::size_t i = 0; i < points.size() && err == 0; ++i) {
    const BandPoint& p = points[i];
    json j;
    j["folder"] = band_point_folder(i, points.size());
    j["freq"] = std::isfinite(p.freq) ? json(p.freq) : json(nullptr);
    j["status"] = p.status;
    j["message"] = p.message;
    if (b.fast) {
      // how the point was solved: its own factors, or GMRES on another's
      const BandSolve& v = p.solve;
      // Stays null when a point of a fast band recorded no solve.
      j["solve"] = nullptr;
      if (v.solved)
        j["solve"] = {{"method", v.krylov ? "krylov" : "factored"},
                      {"factors_freq", v.expansion_freq},
                      {"iterations", v.iterations},
                      {"solves", v.solves},
                      {"residual", v.residual},
                      {"error_bound", v.krylov ? json(v.error_bound) : json(nullptr)}};
    }
    std::string one = j.dump(2);
    // Indented as an element of the array.
    std::string indented = "\n    ";
    // Line breaks inside JSON strings are escaped by dump, so each newline met here is layout and
    // can be indented.
    for (char ch : one) {
      indented += ch;
      if (ch == '\n') indented += "    ";
    }
    put((i == 0 ? "" : ",") + indented);
  }
  put(points.empty() ? "]\n}\n" : "\n  ]\n}\n");
  // The file is closed even after a failed write, but an earlier error is the one reported. The
  // rename happens only if everything succeeded, so a failure leaves any previous summary in
  // place.
  if (f && std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    std::remove(tmp.c_str());
    output_error("output error: cannot write the band summary \"" + (shown.empty() ? path : shown) +
                 "\": " + std::strerror(err));
  }
}

}  // namespace rp
