#include "driver/band.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/deck.hpp"
#include "core/large_block.hpp"
#include "core/readers.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "driver/input.hpp"
#include "driver/run_size.hpp"
#include "driver/summary.hpp"

namespace rp {

namespace fs = std::filesystem;

std::vector<double> band_frequencies(double freq, double freq_max, int n_freq) {
  if (n_freq <= 1) return {freq};
  std::vector<double> f;
  f.reserve(static_cast<std::size_t>(n_freq));
  for (int k = 0; k < n_freq; ++k) {
    const double i = static_cast<double>(k);
    f.push_back(std::pow(10.0, std::log10(freq) + i * (std::log10(freq_max) - std::log10(freq)) /
                                                      static_cast<double>(n_freq - 1)));
  }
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

struct BandPoint {
  double freq = 0;
  std::string folder;
  std::string deck;  // the point's deck text
  int status = -1;
  std::string message;  // why the point could not be run at all
};

struct Band {
  const ProgramConfig* cfg = nullptr;
  SolverChoice solver;
  std::vector<BandPoint> points;
  std::atomic<int> next{0};
};

// The single run of the point's deck in its folder, with its report, its
// standard-error messages and its summary there.
void run_point(const ProgramConfig& cfg, const SolverChoice& solver, BandPoint& p,
               RunWorker& worker) {
  try {
    std::error_code ec;
    fs::create_directory(p.folder, ec);
    if (ec || !fs::is_directory(p.folder)) {
      p.status = kOutputErrorStatus;
      p.message = "output error: cannot use the folder " + p.folder + ": " +
                  (ec ? ec.message() : std::string("not a directory"));
      return;
    }
    const fs::path dir(p.folder);
    write_file_atomically((dir / "deck").string(), p.deck);
    std::FILE* report = std::fopen((dir / "report.txt").string().c_str(), "w");
    std::FILE* err = std::fopen((dir / "stderr.txt").string().c_str(), "w");
    if (!report || !err) {
      const int e = errno;
      if (report) std::fclose(report);
      if (err) std::fclose(err);
      p.status = kOutputErrorStatus;
      p.message = "output error: cannot create the report of " + p.folder + ": " +
                  std::strerror(e);
      return;
    }
    std::istringstream deck(p.deck);
    RunRequest req;
    req.deck = &deck;
    req.deck_name = "deck";
    req.summary_path = (dir / "summary.json").string();
    req.dir = p.folder;
    req.solver = solver;
    Out con;
    con.attach(report, "standard output");
    p.status = run_program(cfg, req, con, err, nullptr, worker);
    write_stop_line(p.status, err);
    const bool bad = std::fclose(report) != 0;
    if (std::fclose(err) != 0 || bad) {
      if (p.status == kNormalEnd) p.status = kOutputErrorStatus;
      p.message = "output error: cannot write the report of " + p.folder;
    }
  } catch (const Stop& s) {
    p.status = s.status;
    p.message = s.message;
  } catch (const std::exception& e) {
    p.status = kOutputErrorStatus;
    p.message = std::string("output error: ") + e.what();
  }
}

void work(Band& band, RunWorker& worker) {
  const int n = static_cast<int>(band.points.size());
  for (;;) {
    const int i = band.next.fetch_add(1);
    if (i >= n) return;
    run_point(*band.cfg, band.solver, band.points[static_cast<std::size_t>(i)], worker);
  }
}

// Whether the machine has room for a second worker needing `bytes`.
bool room_for(double bytes) {
  const double avail = static_cast<double>(meminfo_bytes("MemAvailable"));
  return avail <= 0 || bytes <= avail;
}

std::string exact_text(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

}  // namespace

int run_band(const ProgramConfig& cfg, const RunRequest& req, std::FILE* err) {
  if (!req.deck) {
    // No deck: the single run says why, as without --band.
    Out con;
    con.attach(stdout, "standard output");
    const int status = run_program(cfg, req, con, err);
    write_stop_line(status, err);
    return status;
  }
  const std::string text{std::istreambuf_iterator<char>(*req.deck),
                         std::istreambuf_iterator<char>()};

  // The band from the deck; a deck that is refused is run as it is, as the
  // band's one point, which reports why.
  InputDeck d;
  bool deck_ok = true;
  try {
    std::istringstream in(text);
    LineReader reader(in, "deck");
    Out discard;
    discard.capture();
    readata(reader, discard, d);
  } catch (const Stop&) {
    deck_ok = false;
  }
  const std::vector<double> freqs =
      deck_ok ? band_frequencies(d.freq, d.freq_max, d.n_freq) : std::vector<double>{d.freq};

  Band band;
  band.cfg = &cfg;
  band.solver = req.solver;
  const std::size_t n = freqs.size();
  const int width = std::max<int>(2, static_cast<int>(std::to_string(n).size()));
  band.points.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    BandPoint& p = band.points[i];
    p.freq = freqs[i];
    const std::string number = std::to_string(i + 1);
    p.folder = "point_" + std::string(static_cast<std::size_t>(width) - number.size(), '0') + number;
    p.deck = n == 1 ? text : deck_with_frequency(text, freqs[i]);
  }

  // Two workers when there are several points and the memory allows: for a
  // grid of up to 60 x 60 cells the arrays and work space of a worker are
  // known; a larger grid's first point runs alone and tells what its arrays
  // and factors touch.
  RunWorker first, second;
  std::thread helper;
  bool two = false;
  if (n >= 2 && deck_ok && d.nx <= kMaxCells && d.ny <= kMaxCells) {
    two = room_for(startup_bytes(kMaxCells, kMaxCells) + double(kWorkSize) * sizeof(cplx));
  } else if (n >= 3) {
    band.next = 1;
    run_point(cfg, band.solver, band.points[0], first);
    two = first.bytes_used() > 0 && room_for(first.bytes_used());
  }
  if (two) helper = std::thread([&band, &second] { work(band, second); });
  work(band, first);
  if (helper.joinable()) helper.join();

  int status = kNormalEnd;
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (const BandPoint& p : band.points) {
    if (p.status != kNormalEnd) {
      if (status == kNormalEnd) status = p.status;
      std::fprintf(err, "%s: point %s at %s Hz ended with status %d%s%s\n", cfg.name,
                   p.folder.c_str(), exact_text(p.freq).c_str(), p.status,
                   p.message.empty() ? "" : ": ", p.message.c_str());
    }
    nlohmann::ordered_json j;
    j["folder"] = p.folder;
    j["freq"] = std::isfinite(p.freq) ? nlohmann::ordered_json(p.freq) : nlohmann::ordered_json();
    j["status"] = p.status;
    points.push_back(j);
  }
  nlohmann::ordered_json b;
  b["program"] = cfg.name;
  b["deck"] = req.deck_name;
  b["status"] = status;
  b["workers"] = two ? 2 : 1;
  b["orderings"] = two ? std::vector<int>{first.orderings(), second.orderings()}
                       : std::vector<int>{first.orderings()};
  b["points"] = points;
  try {
    write_file_atomically(req.summary_path.empty() ? "band.json" : req.summary_path,
                          b.dump(2) + "\n");
  } catch (const Stop& s) {
    std::fprintf(err, "%s\n", s.message.c_str());
    if (status == kNormalEnd) status = s.status;
  }
  return status;
}

}  // namespace rp
