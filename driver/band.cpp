#include "driver/band.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "core/deck.hpp"
#include "core/large_block.hpp"
#include "core/readers.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/band_folder.hpp"
#include "driver/check_mode.hpp"
#include "driver/input.hpp"
#include "driver/run_folder.hpp"
#include "driver/run_size.hpp"
#include "driver/solver_choice.hpp"
#include "driver/summary.hpp"
#include "fem/fem.hpp"

namespace rp {

namespace fs = std::filesystem;

double band_frequency(double freq, double freq_max, int n_freq, int k) {
  if (n_freq <= 1) return freq;
  const double i = static_cast<double>(k);
  return std::pow(10.0, std::log10(freq) + i * (std::log10(freq_max) - std::log10(freq)) /
                                               static_cast<double>(n_freq - 1));
}

std::vector<double> band_frequencies(double freq, double freq_max, int n_freq) {
  if (n_freq <= 1) return {freq};
  std::vector<double> f;
  f.reserve(static_cast<std::size_t>(n_freq));
  for (int k = 0; k < n_freq; ++k) f.push_back(band_frequency(freq, freq_max, n_freq, k));
  return f;
}

std::string deck_with_frequency(const std::string& deck, double f) {
  std::size_t end = deck.find('\n');
  if (end == std::string::npos) end = deck.size();
  if (end > 0 && deck[end - 1] == '\r') --end;
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", f);
  return text + deck.substr(end);
}

namespace {

// The deck of a band is read whole (every point's deck is a copy of it); a
// source without end is refused at this size.
constexpr std::size_t kMaxBandDeck = std::size_t{64} << 20;

struct Band {
  const ProgramConfig* cfg = nullptr;
  const std::string* text = nullptr;  // the band's deck
  const RunRequest* req = nullptr;    // the band's folders and test
  std::vector<BandPoint> points;
  std::atomic<std::size_t> next{0};
  // --fast: worker w runs points chunks[w] .. chunks[w + 1] - 1 in order, so
  // that each point's neighbour ran before it on the same factors.
  bool fast = false;
  std::vector<std::size_t> chunks;
  std::mutex progress;
  std::size_t done = 0;
  std::FILE* err = nullptr;
};

// The frequency as the shortest text that reads back as the same double
// (0.1, not 0.10000000000000001).
std::string exact_text(double x) { return fmt_shortest(x); }

// Point i of the band in its folder, then its progress line.
void run_point(Band& band, std::size_t i, RunWorker& worker) {
  const std::size_t n = band.points.size();
  BandPoint& p = band.points[i];
  const std::string folder = band_point_folder(i, n);
  run_band_point(*band.cfg, n == 1 ? *band.text : deck_with_frequency(*band.text, p.freq), folder,
                 p, worker, *band.req);
  std::lock_guard<std::mutex> lock(band.progress);
  ++band.done;
  std::fprintf(band.err, "%s: %zu of %zu points done: %s at %s Hz, status %d (%s)\n",
               band.cfg->name, band.done, n, folder.c_str(), exact_text(p.freq).c_str(), p.status,
               status_meaning(p.status));
  std::fflush(band.err);
}

void work(Band& band, RunWorker& worker, std::size_t w) {
  const std::size_t n = band.points.size();
  if (band.fast) {
    const std::size_t end = band.chunks[w + 1];
    for (std::size_t i = band.chunks[w]; i < end; ++i) {
      band.points[i].next_freq = i + 1 < end ? band.points[i + 1].freq : 0.0;
      run_point(band, i, worker);
    }
    return;
  }
  for (;;) {
    const std::size_t i = band.next.fetch_add(1);
    if (i >= n) return;
    run_point(band, i, worker);
  }
}

// work, for a thread of its own: a worker that fails outside its points'
// runs (out of memory for a point's deck) stops; its point stays "not run"
// (status -1), named with the failed points, and the other workers go on.
void work_guarded(Band& band, RunWorker& worker, std::size_t w) {
  try {
    work(band, worker, w);
  } catch (const std::exception&) {
  }
}

// Whether the machine has room for a second worker needing `bytes`.
bool room_for(double bytes) {
  const double avail = static_cast<double>(meminfo_bytes("MemAvailable"));
  return avail <= 0 || bytes <= avail;
}

// The deck text, up to kMaxBandDeck bytes; false when there is more.
bool read_deck_text(std::istream& in, std::string& text) {
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxBandDeck) return false;
  }
  return true;
}

// Closes the descriptor that holds the band folder's lock.
struct FolderHold {
  int fd = -1;
  ~FolderHold() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int run_band(const ProgramConfig& cfg, const RunRequest& req, std::FILE* err, int jobs) {
  if (!req.deck) {
    // No deck: the single run says why, as without --band.
    Out con;
    con.attach(stdout, "standard output");
    const int status = run_program(cfg, req, con, err);
    write_stop_line(status, err);
    return status;
  }
  BandSummary summary;
  summary.cfg = &cfg;
  summary.deck_name = req.deck_name;
  summary.test = req.test;
  const std::string summary_path =
      req.summary_path.empty() ? in_folder(req.dir, "band.json") : req.summary_path;
  const std::string summary_shown = req.summary_path.empty() ? "band.json" : req.summary_path;
  std::vector<BandPoint> none;
  // A band refused before any point ran: the message, and the band summary
  // when one was asked for; the folder stays as it was.
  auto refuse = [&](const Stop& s) {
    std::fprintf(err, "%s\n", s.message.c_str());
    summary.status = s.status;
    summary.message = s.message;
    if (!req.summary_path.empty()) {
      try {
        write_band_summary(req.summary_path, summary, none);
      } catch (const Stop& w) {
        std::fprintf(err, "%s\n", w.message.c_str());
      }
    }
    return s.status;
  };

  // The band folder is held for the whole band.
  FolderHold hold;
  try {
    hold.fd = lock_folder(req.dir);
  } catch (const Stop& s) {
    return refuse(s);
  }

  std::string text;
  if (!read_deck_text(*req.deck, text))
    return refuse(Stop{kInputErrorStatus,
                       "input error in " + req.deck_name + ": the deck is longer than " +
                           std::to_string(kMaxBandDeck >> 20) + " MiB (--band reads it whole)"});

  // The deck and the map read as every point reads them, once, with their
  // warnings; a deck or map that every point would refuse is refused here.
  // A deck that stops the run (a permafrost porosity check) is run as the
  // band's one point, which reports the stop.
  InputCheck c;
  {
    std::istringstream in(text);
    LineReader reader(in, req.deck_name);
    check_inputs(cfg, reader, err, req.map_dir, c);
  }
  if (!c.usable() && c.refusal.is_io_error()) return refuse(c.refusal);
  std::size_t n = 1;
  if (c.usable()) {
    try {
      check_band(c.deck, c.lines, req.deck_name);
    } catch (const Stop& s) {
      return refuse(s);
    }
    n = static_cast<std::size_t>(std::max(c.deck.n_freq, 1));
  }

  Band band;
  band.cfg = &cfg;
  band.text = &text;
  band.req = &req;
  band.err = err;
  try {
    band.points.resize(n);
  } catch (const std::bad_alloc&) {
    return refuse(Stop{kInputErrorStatus, "input error in " + req.deck_name + ", line " +
                                              std::to_string(c.lines.run[2]) +
                                              ", field n_freq: found " + std::to_string(n) +
                                              ", expected a band whose points fit in memory"});
  }
  // n is n_freq of a usable deck, else 1 (the deck's freq).
  for (std::size_t i = 0; i < n; ++i)
    band.points[i].freq =
        band_frequency(c.deck.freq, c.deck.freq_max, static_cast<int>(n), static_cast<int>(i));
  const InputDeck& d = c.deck;
  const bool deck_ok = c.usable();

  // The workers: jobs of them, at most one per point; by default two when
  // there are several points and the memory allows: for a row-by-row grid the
  // arrays and work space of a worker are known from the deck; a larger
  // grid's first point runs alone and tells what its arrays and factors touch.
  std::vector<std::unique_ptr<RunWorker>> workers;
  workers.push_back(std::make_unique<RunWorker>());
  RunWorker& first = *workers[0];
  first.keep_grid_arrays = true;
  std::size_t count = 1;
  if (jobs > 0) {
    count = std::min(static_cast<std::size_t>(jobs), n);
  } else if (n >= 2 && deck_ok && row_by_row_grid(d.nx, d.ny)) {
    count = room_for(startup_bytes(d.nx, d.ny) +
                     double(work_size_for(unknowns(d.nx, d.ny))) * sizeof(cplx) +
                     assembly_plan_bytes(d.nx, d.ny))
                ? 2
                : 1;
  } else if (n >= 3) {
    band.next = 1;
    run_point(band, 0, first);
    count = first.bytes_used() > 0 && room_for(first.bytes_used()) ? 2 : 1;
  }
  // the distributed solver: one step of the MPI job at a time
  if (req.solver.mumps) count = 1;
  std::vector<std::thread> helpers;
  band.fast = req.fast;
  // --fast: the points not yet run in count contiguous pieces; the workers
  // are made before the threads start, so that a worker that cannot be made
  // leaves its piece to those that were.
  if (band.fast) {
    try {
      while (workers.size() < count) {
        workers.push_back(std::make_unique<RunWorker>());
        workers.back()->keep_grid_arrays = true;
      }
    } catch (const std::exception&) {
    }
    const std::size_t from = band.next, m = workers.size();
    for (std::size_t w = 0; w <= m; ++w) band.chunks.push_back(from + (n - from) * w / m);
  }
  try {
    for (std::size_t w = 1; w < count && w < (band.fast ? workers.size() : count); ++w) {
      if (!band.fast) {
        workers.push_back(std::make_unique<RunWorker>());
        workers.back()->keep_grid_arrays = true;
      }
      helpers.emplace_back([&band, &wk = *workers[w], w] { work_guarded(band, wk, w); });
    }
  } catch (const std::exception&) {
    // No room for another worker or thread: those started share the points
    // (--fast: the piece of a worker without a thread is run after the first's).
  }
  work_guarded(band, first, 0);
  if (band.fast)
    for (std::size_t w = 1 + helpers.size(); w < workers.size(); ++w)
      work_guarded(band, *workers[w], w);
  for (std::thread& t : helpers) t.join();

  int status = kNormalEnd;
  for (std::size_t i = 0; i < n; ++i) {
    const BandPoint& p = band.points[i];
    if (p.status != kNormalEnd) {
      if (status == kNormalEnd) status = p.status;
      std::fprintf(err, "%s: point %s at %s Hz ended with status %d%s%s\n", cfg.name,
                   band_point_folder(i, n).c_str(), exact_text(p.freq).c_str(), p.status,
                   p.message.empty() ? "" : ": ", p.message.c_str());
    }
  }
  summary.status = status;
  summary.workers = static_cast<int>(1 + helpers.size());
  summary.fast = req.fast;
  for (std::size_t w = 0; w <= helpers.size(); ++w)
    summary.orderings.push_back(workers[w]->orderings());
  try {
    write_band_summary(summary_path, summary, band.points, summary_shown);
  } catch (const Stop& s) {
    std::fprintf(err, "%s\n", s.message.c_str());
    if (status == kNormalEnd) status = s.status;
  }
  return status;
}

}  // namespace rp
