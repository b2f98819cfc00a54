/*
 * Reads a deck and its porosity map without running the case, and reports as JSON what was read or
 * why it was refused. run_check drives it: check_inputs fills an InputCheck, the band checks add
 * to it, and check_json prints it. A failure is kept in the record's refusal instead of ending the
 * program, so the JSON comes out either way.
 */
#include "driver/check_mode.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "core/types.hpp"
#include "driver/band.hpp"
#include "driver/band_folder.hpp"
#include "driver/case_system.hpp"
#include "driver/deck_fields.hpp"
#include "driver/deck_json.hpp"
#include "driver/options.hpp"
#include "driver/run_size.hpp"
#include "driver/solver_choice.hpp"
#include "driver/summary.hpp"

namespace rp {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The map file of the deck in folder map_dir (the working folder when
// empty), read as the case of a run reads it.
void check_map(const ProgramConfig& cfg, std::FILE* warnings, const std::string& map_dir,
               InputCheck& c) {
  MapFile map(cfg.map_reader, map_dir.empty() ? "." : map_dir);
  map.reader.warn_to(warnings);
  map.reader.keep_warnings(&c.warnings);
  std::error_code ec;
  if (!map_dir.empty() && !fs::is_directory(map_dir, ec)) {
    // The run folder does not exist: a run would create it empty.
    input_error("input error: cannot open the porosity map file " +
                (fs::path(map_dir) / map.path).string() + " (no folder " + map_dir + ")");
  }
  // case_porosity overwrites phi_layer, so it works on a copy and the JSON still shows the deck as
  // read.
  InputDeck d = c.deck;
  CellArray phiw;
  phiw.size_for(d.nx, d.ny);
  case_porosity(cfg, d, map, phiw);
  c.map_read = map.opened;
  // With no file opened the map fields keep their defaults and the JSON has a null map.
  if (!map.opened) return;
  c.map_path = map.path;
  c.map_sha256 = file_sha256(map.open_path);
  // Widened before multiplying: 50000 by 50000 cells is 2.5e9, beyond a 32-bit int.
  c.map_cells = static_cast<long long>(d.nx) * d.ny;
  // Starting from +infinity and -infinity lets the first cell set both bounds. Cells of 0.1 and
  // 0.3 give min 0.1, max 0.3 and mean 0.2.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0;
  for (int k = 1; k <= d.ny; ++k)
    for (int j = 1; j <= d.nx; ++j) {
      const double v = phiw(j, k);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
  c.phiw_min = lo;
  c.phiw_max = hi;
  c.phiw_mean = sum / static_cast<double>(c.map_cells);
}

// What the permafrost porosity check refused (the run prints it as console
// records and stops with status 11).
std::string permafrost_message(const std::string& deck_name, const InputCheck& c) {
  // Finds the column of phi_layer in the layer table, index 7 at present. The search has no end
  // test, so the table must keep that entry.
  std::size_t field = 0;
  while (kLayerFields[field].layer_real != &InputDeck::phi_layer) ++field;
  for (int i = 1; i <= kMaxLayers; ++i) {
    const int line = c.lines.layer[static_cast<std::size_t>(i - 1)][field];
    if (line == 0 || !(c.deck.phi_layer(i) >= c.deck.phi_a(i))) continue;
    return "stop 11 in " + deck_name + ", line " + std::to_string(line) + ", field phi_layer(" +
           std::to_string(i) + "): found " + fmt_shortest(c.deck.phi_layer(i)) +
           ", expected a water porosity below phi_a(" + std::to_string(i) +
           ") = " + fmt_shortest(c.deck.phi_a(i)) + " (permafrost model)";
  }
  return {};
}

// JSON has no NaN or infinity, so these become null.
json number_or_null(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

}  // namespace

void check_inputs(const ProgramConfig& cfg, LineReader& deck, std::FILE* warnings,
                  const std::string& map_dir, InputCheck& c) {
  Sha256 hash;
  // Attached before the first read so that the hash covers the deck from its first byte.
  deck.observe([&](std::string_view b) { hash.add(b); });
  deck.warn_to(warnings);
  deck.keep_warnings(&c.warnings);
  try {
    Out con;
    con.capture();
    readata(deck, con, c.deck, c.lines);
    // Reached only when readata returns; if it stops, the JSON shows deck, lines and h as null.
    c.deck_read = true;
    // A grid beyond the row-by-row grids must fit in memory, as at a run's start.
    if (!row_by_row_grid(c.deck.nx, c.deck.ny)) check_grid_fits(c.deck.nx, c.deck.ny);
    if (c.deck.model == 1) check_map(cfg, warnings, map_dir, c);
  } catch (const Stop& s) {
    c.refusal = s;
    if (s.status == kPermafrostPorosity) c.refusal.message = permafrost_message(deck.name(), c);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a refusal like the others, so the caller still gets its JSON.
    c.refusal = Stop{kOutputErrorStatus, "cannot allocate the arrays of the run"};
  }
  // Taken after the handlers, so a refused deck also has a hash, of the bytes read up to then.
  c.deck_sha256 = hash.hex();
}

std::string check_json(const ProgramConfig& cfg, const InputCheck& c,
                       const std::string& deck_name) {
  // The ordered type keeps keys as inserted, so the order of these assignments is the order of the
  // output.
  json j;
  j["schema_version"] = 1;
  j["program"] = cfg.name;
  j["version"] = program_version();
  j["check"] = true;
  j["usable"] = c.usable();
  // A usable deck gives null here, not 0.
  j["status"] = c.usable() ? json(nullptr) : json(c.refusal.status);
  j["meaning"] = c.usable() ? json(nullptr) : json(status_meaning(c.refusal.status));
  j["message"] = c.refusal.message;
  j["deck"] = c.deck_read ? deck_json(c.deck) : json(nullptr);
  j["lines"] = c.deck_read ? deck_lines_json(c.lines, c.deck.n_layers) : json(nullptr);
  j["h"] = c.deck_read ? number_or_null(c.deck.h) : json(nullptr);
  j["map"] = nullptr;
  if (c.map_read)
    j["map"] = {{"path", c.map_path},
                {"cells", c.map_cells},
                {"phiw", {{"min", c.phiw_min}, {"mean", c.phiw_mean}, {"max", c.phiw_max}}}};
  j["band"] = nullptr;
  if (c.band)
    j["band"] = {{"points", c.band_points},
                 {"first", number_or_null(c.band_first)},
                 {"last", number_or_null(c.band_last)}};
  j["warnings"] = warnings_json(c.warnings);
  j["inputs"] = {{"deck", {{"path", deck_name}, {"sha256", c.deck_sha256}}},
                 {"map", c.map_read ? json{{"path", c.map_path},
                                           {"sha256", c.map_sha256.empty() ? json(nullptr)
                                                                           : json(c.map_sha256)}}
                                    : json(nullptr)}};
  return j.dump(2) + "\n";
}

int run_check(const ProgramConfig& cfg, const RunRequest& req, const std::string& dir, bool band,
              std::FILE* out, std::FILE* err) {
  InputCheck c;
  // The map is read in the run folder; a folder that does not exist is not
  // made (a check writes nothing): check_inputs refuses its map.
  const std::string& map_dir = dir;
  std::error_code ec;
  // Search permission is needed to open files inside the folder. A missing folder passes here and
  // matters only if the deck needs a map.
  if (!dir.empty() && fs::is_directory(dir, ec) && ::access(dir.c_str(), X_OK) != 0)
    c.refusal = Stop{kInputErrorStatus, "input error: cannot use the run folder " + dir};
  if (!req.deck) {
    // Replaces a folder refusal set just above, so a missing deck is what gets reported. With a
    // deck present, a refused folder keeps it from being read.
    c.refusal = Stop{kInputErrorStatus, "input error: cannot open the deck file " + req.deck_name +
                                            ": " + req.deck_error};
  } else if (c.usable()) {
    LineReader reader(*req.deck, req.deck_name);
    check_inputs(cfg, reader, err, map_dir, c);
  }
  // Skipped after a refusal, so the first reason found is the one kept.
  if (band && c.deck_read && c.usable()) {
    try {
      check_band(c.deck, c.lines, req.deck_name);
      const InputDeck& d = c.deck;
      // Set only once check_band has passed; a refused band leaves "band" null.
      c.band = true;
      // An n_freq of 0 still counts as one point.
      c.band_points = std::max(d.n_freq, 1);
      c.band_first = band_frequency(d.freq, d.freq_max, d.n_freq, 0);
      // Points are numbered from 0, so the last of 5 is point 4.
      c.band_last = band_frequency(d.freq, d.freq_max, d.n_freq, d.n_freq - 1);
    } catch (const Stop& s) {
      c.refusal = s;
    }
  }
  const std::string text = check_json(cfg, c, req.deck_name);
  std::fputs(text.c_str(), out);
  // Flushed so that the JSON is out before the refusal is written to err.
  std::fflush(out);
  if (!c.usable()) {
    // A refusal without text of its own gets the standard line for its status.
    if (c.refusal.has_message())
      std::fprintf(err, "%s\n", c.refusal.message.c_str());
    else
      write_stop_line(c.refusal.status, err);
  }
  // The exit code is 1 for whatever status: a stop 11 exits with 1 and shows 11 only in the JSON
  // and on err.
  return c.usable() ? 0 : 1;
}

}  // namespace rp
