// Checks behind the fuzz targets, shared with the regression tests: each takes
// one arbitrary input, drives a part of the program with it and returns a
// description of what went wrong, or an empty string when the input was
// handled as it must be (a normal return, or one of the program's stops with
// a clear message). A crash or a sanitizer report is a finding as well.
//
// Inputs:
// - deck:     the bytes are the deck on standard input.
// - porosity: byte 0 picks the reader (even: "porosity.frac" columns, odd:
//             "phiw_binary_patchy.dat" triplets), bytes 1 and 2 the grid
//             (1 + b % 6 cells each way); the rest is the map file.
// - run:      a deck, optionally followed by a line "@map P" (P = a:
//             column_sweep, b: column_sweep_b, t: triplet_sweep; anything
//             else: column_sweep) and the map file's text. Decks with more
//             than kFuzzMaxCells cells along x or y are rejected so that one
//             run stays short.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/readers.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/types.hpp"
#include "driver/deck_fields.hpp"
#include "driver/input.hpp"
#include "driver/run_driver.hpp"
#include "driver/run_files.hpp"
#include "driver/run_folder.hpp"

namespace rp_fuzz {

inline constexpr int kFuzzMaxCells = 6;
// Largest grid whose material map the deck check writes.
inline constexpr long long kFuzzMapCells = 1'000'000;

// Result of a check: `finding` empty when the input was handled correctly;
// `rejected` when the input lies outside what the target explores.
struct Verdict {
  std::string finding;
  bool rejected = false;
};

// Every status a run may end with.
inline bool allowed_status(int s) {
  static const std::set<int> ok{1,     2,     3,     9,     11,    40,    99,
                                222,   555,   2000,  2001,  2002,  2003,  2004,
                                12345, 12346, 45678, 45687, 45688, 99998, 99999};
  return ok.count(s) != 0;
}

// An input-error message names the file, the line, the field, the text found
// and what was expected.
inline std::string check_input_message(const std::string& m, const std::string& file) {
  if (m.rfind("input error", 0) != 0) return "input error message does not say so: " + m;
  if (m.find(file) == std::string::npos)
    return "input error message does not name " + file + ": " + m;
  const bool opening = m.find("cannot open") != std::string::npos;
  if (!opening) {
    for (const char* part : {", line ", ", field ", ": found ", ", expected "})
      if (m.find(part) == std::string::npos)
        return std::string("input error message lacks \"") + part + "\": " + m;
  }
  for (char c : m)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      return "input error message holds an unprintable byte: " + m;
  return {};
}

inline bool same_double(double a, double b) { return a == b || (a != a && b != b); }

// ---- deck -------------------------------------------------------------------

inline Verdict check_deck(const std::uint8_t* data, std::size_t size) {
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  rp::LineReader in(text, "standard input");
  rp::Out con;
  con.capture();
  rp::InputDeck d;
  try {
    rp::readata(in, con, d);
  } catch (const rp::Stop& s) {
    if (s.status == rp::kInputErrorStatus)
      return {check_input_message(s.message, "standard input")};
    if (s.status == 11) {
      if (d.key_model != 0) return {"status 11 for a shaley-sand deck"};
      if (con.captured().find(" ERROR, the code stops ") == std::string::npos)
        return {"status 11 without its console records"};
      return {};
    }
    return {"readata stopped with status " + std::to_string(s.status)};
  } catch (const std::exception& e) {
    return {std::string("readata threw ") + e.what()};
  }
  // An accepted deck has a grid of at least one cell; the arrays are sized
  // for it when the run starts.
  if (d.nx < 1 || d.ny < 1)
    return {"accepted grid " + std::to_string(d.nx) + " x " + std::to_string(d.ny)};
  if (d.n_layers < 1 || d.n_layers > rp::kMaxLayers) return {"accepted n_layers"};
  if ((d.key_model != 0 && d.key_model != 1) || (d.model != 0 && d.model != 1))
    return {"accepted key_model or model"};
  if (d.nl(1) < 0 || d.nl(2) < 0 || static_cast<long long>(d.nl(1)) + d.nl(2) < 1)
    return {"accepted layer thicknesses"};
  if (d.key_model == 0)
    for (int i = 1; i <= d.n_layers; ++i)
      if (d.phi_layer(i) >= d.phi_a(i)) return {"accepted a permafrost layer without ice"};
  if (!same_double(d.h, d.domain_size / d.ny)) return {"h is not domain_size / ny"};
  // Every real value accepted is finite, and no frequency is negative.
  for (const rp::DeckField& f : rp::kRunFields)
    if (!std::isfinite(rp::field_value(d, f)))
      return {std::string("accepted ") + f.name + " not finite"};
  for (int i = 1; i <= d.n_layers; ++i)
    for (const rp::DeckField& f : rp::kLayerFields)
      if (!std::isfinite(rp::field_value(d, f, i)))
        return {std::string("accepted ") + f.name + " not finite"};
  if (d.freq < 0.0 || d.freq_max < 0.0) return {"accepted a negative frequency"};
  // The material map of an accepted deck is written without a stop.
  rp::Out file, gnu;
  file.capture();
  gnu.capture();
  // The material map is written for grids small enough to explore quickly.
  if (static_cast<long long>(d.nx) * d.ny > kFuzzMapCells) return {};
  rp::IntCellArray matnum;
  matnum.size_for(d.nx, d.ny);
  try {
    rp::write_material_map(con, d, matnum, file, gnu);
  } catch (const rp::Stop& s) {
    return {"material map stopped with status " + std::to_string(s.status)};
  }
  const std::size_t cells = static_cast<std::size_t>(d.nx) * static_cast<std::size_t>(d.ny);
  const std::string& recs = file.captured();
  if (static_cast<std::size_t>(std::count(recs.begin(), recs.end(), '\n')) != cells)
    return {"matnum_p33 does not hold one record per cell"};
  return {};
}

// ---- scratch folder ---------------------------------------------------------

// A private working folder, made the current directory while checks run in it.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rocklab-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Empties the folder for the next input.
  void clear() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove_all(e.path());
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- porosity map -----------------------------------------------------------

inline Verdict check_porosity(Scratch& scratch, const std::uint8_t* data, std::size_t size) {
  if (size < 3) return {{}, true};
  const rp::MapReader kind = (data[0] & 1) ? rp::MapReader::triplet : rp::MapReader::column;
  const int nx = 1 + data[1] % kFuzzMaxCells;
  const int ny = 1 + data[2] % kFuzzMaxCells;
  scratch.clear();
  rp::MapFile map(kind, scratch.dir().string());
  write_text(scratch.dir() / map.path,
             std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));
  rp::PerLayer<double> phi;
  rp::CellArray phiw;
  phiw.fill(-7.0);
  try {
    rp::porosity(nx, ny, phi, 1, phiw, map);
  } catch (const rp::Stop& s) {
    if (s.status != rp::kInputErrorStatus)
      return {"porosity stopped with status " + std::to_string(s.status)};
    std::string f = check_input_message(s.message, map.path);
    if (f.empty() && s.message.find("(the water porosity of cell j=") == std::string::npos)
      f = "map-file error does not name the cell: " + s.message;
    return {f};
  } catch (const std::exception& e) {
    return {std::string("porosity threw ") + e.what()};
  }
  // A record was read for every cell, each a water porosity from 0 to 1, and
  // nothing was stored beyond the grid.
  if (map.reader.line_no() < nx * ny) return {"fewer records read than cells"};
  for (int k = 1; k <= ny; ++k)
    for (int j = 1; j <= nx; ++j)
      if (!(phiw(j, k) >= 0.0 && phiw(j, k) <= 1.0))
        return {"accepted a water porosity outside [0, 1]"};
  for (int k = 1; k <= ny + 1; ++k)
    if (phiw(nx + 1, k) != -7.0 || phiw(1, ny + 1) != -7.0)
      return {"a cell beyond the grid was written"};
  return {};
}

// ---- whole run --------------------------------------------------------------

struct RunInput {
  std::string deck;
  bool has_map = false;
  char program = 'a';
  std::string map;
};

inline RunInput split_run_input(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  RunInput r;
  std::size_t at = std::string::npos;
  if (all.rfind("@map", 0) == 0)
    at = 0;
  else if (const std::size_t p = all.find("\n@map"); p != std::string::npos)
    at = p + 1;
  if (at == std::string::npos) {
    r.deck = all;
    return r;
  }
  r.deck = all.substr(0, at);
  r.has_map = true;
  const std::size_t eol = all.find('\n', at);
  const std::string head = all.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
  if (head.size() >= 6) r.program = head[5];
  r.map = eol == std::string::npos ? std::string() : all.substr(eol + 1);
  return r;
}

inline const rp::ProgramConfig& program_of(char p) {
  if (p == 'b') return rp::kColumnSweepB;
  if (p == 't') return rp::kTripletSweep;
  return rp::kColumnSweep;
}

// The result files created at start-up, and the two created at their first record.
inline const char* const kStartupFiles[12] = {
    "vp_anal.phiw",          "vp_eq.phiw",           "1000_over_q_eq.phiw",
    "1000_over_q_anal.phiw", "mod_pressure_p33_ice", "mod_grad_pressure_p33_ice",
    "real_strain1_map",      "imag_strain1_map",     "real_strain3_map",
    "imag_strain3_map",      "real_stress_map",      "imag_stress_map"};

// A one-record text without its first blank-separated field.
inline std::string after_first_field(const std::string& s) {
  const std::size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const std::size_t end = s.find(' ', start);
  return end == std::string::npos ? std::string() : s.substr(end);
}

inline std::size_t count_lines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The grid of a deck that readata accepts; false when it stops.
inline bool deck_grid(const std::string& deck, int& nx, int& ny) {
  std::istringstream text(deck);
  rp::LineReader in(text, "standard input");
  rp::Out con;
  con.capture();
  rp::InputDeck d;
  try {
    rp::readata(in, con, d);
  } catch (const rp::Stop&) {
    return false;
  }
  nx = d.nx;
  ny = d.ny;
  return true;
}

inline Verdict check_run(Scratch& scratch, const std::uint8_t* data, std::size_t size) {
  const RunInput in = split_run_input(data, size);
  int nx = 0, ny = 0;
  const bool accepted = deck_grid(in.deck, nx, ny);
  if (accepted && (nx > kFuzzMaxCells || ny > kFuzzMaxCells)) return {{}, true};

  scratch.clear();
  const rp::ProgramConfig& cfg = program_of(in.program);
  const std::string map_name =
      cfg.map_reader == rp::MapReader::column ? "porosity.frac" : "phiw_binary_patchy.dat";
  if (in.has_map) write_text(scratch.dir() / map_name, in.map);

  std::istringstream deck(in.deck);
  rp::RunRequest req;
  req.deck = &deck;
  req.dir = req.map_dir = scratch.dir().string();
  rp::Out con;
  con.capture();
  char* err_buf = nullptr;
  std::size_t err_size = 0;
  std::FILE* err = ::open_memstream(&err_buf, &err_size);
  int status = -1;
  try {
    status = rp::run_program(cfg, req, con, err);
  } catch (const std::exception& e) {
    std::fclose(err);
    std::free(err_buf);
    return {std::string("run_program threw ") + e.what()};
  }
  std::fclose(err);
  const std::string all_err(err_buf ? err_buf : "", err_size);
  std::free(err_buf);
  // Plausibility warnings come first; each names its file, line and field.
  std::string message;
  for (std::size_t at = 0; at < all_err.size();) {
    std::size_t end = all_err.find('\n', at);
    end = end == std::string::npos ? all_err.size() : end + 1;
    const std::string line = all_err.substr(at, end - at);
    if (line.rfind("warning in ", 0) == 0) {
      if (line.find(", line ") == std::string::npos || line.find(", field ") == std::string::npos)
        return {"warning without its line and field: " + line};
    } else {
      message += line;
    }
    at = end;
  }

  if (!allowed_status(status)) return {"run ended with status " + std::to_string(status)};
  if (status == rp::kInputErrorStatus) {
    const std::string text = message.substr(0, message.find('\n'));
    std::string f = check_input_message(text, "standard input");
    if (!f.empty()) f = check_input_message(text, map_name);
    if (!f.empty()) return {f};
  } else if (status == rp::kOutputErrorStatus) {
    if (message.find("output error") == std::string::npos &&
        message.find("cannot allocate") == std::string::npos)
      return {"status 2 without an output-error message: " + message};
  } else if (status == rp::kResultNotFinite) {
    if (message.rfind("result error: ", 0) != 0 || message.find(" is ") == std::string::npos)
      return {"status 3 without a message naming the result: " + message};
  } else if (!message.empty()) {
    return {"status " + std::to_string(status) + " with an error message: " + message};
  }

  const std::filesystem::path dir = scratch.dir();
  if (std::filesystem::exists(dir / rp::RunFolder::kPartial))
    return {"the run left its temporary folder behind"};
  // An input error leaves the folder as it was: only the map file given.
  if (status == rp::kInputErrorStatus) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename() != map_name)
        return {"input error left " + e.path().filename().string()};
    return {};
  }
  // The files the run left: the twelve of start-up, whole records only.
  for (const char* f : kStartupFiles)
    if (!std::filesystem::exists(dir / f)) return {std::string("missing ") + f};
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == map_name) continue;
    const std::string text = read_text(e.path());
    if (!text.empty() && text.back() != '\n') return {name + " ends inside a record"};
    // A complete run has only finite results (the frequency that labels the
    // two auxiliary records is not a result).
    const std::string results =
        (name == "fort.54" || name == "fort.18") ? after_first_field(text) : text;
    // fort.54 holds a Q, which is infinite for a lossless result (its 1000/Q is 0).
    if (status == rp::kNormalEnd &&
        (results.find("NaN") != std::string::npos ||
         (name != "fort.54" && results.find("Infinity") != std::string::npos)))
      return {"status 40 with a non-finite value in " + name};
  }
  if (status == rp::kNormalEnd) {
    const std::string& report = con.captured();
    const std::size_t results = report.find(" number of unknowns nodos");
    // A Q is infinite for a lossless result (its 1000/Q is 0): only NaN, or an
    // infinity on another record, is a fault.
    if (results != std::string::npos) {
      std::istringstream lines(report.substr(results));
      for (std::string line; std::getline(lines, line);)
        if (line.find("NaN") != std::string::npos || (line.find("Infinity") != std::string::npos &&
                                                      line.find(" Q FE ") == std::string::npos))
          return {"status 40 with a non-finite result in the console report"};
    }
  }
  if (status == rp::kNormalEnd) {
    for (const char* f : {"fort.54", "fort.18", "matnum_p33", "matnum_p33_gnu"})
      if (!std::filesystem::exists(dir / f)) return {std::string("complete run without ") + f};
    const std::size_t cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    for (const char* f : {"matnum_p33", "matnum_p33_gnu", "real_strain1_map",
                          "mod_pressure_p33_ice", "imag_stress_map"})
      if (count_lines(read_text(dir / f)) != cells)
        return {std::string(f) + " does not hold one record per cell"};
    for (const char* f : {"vp_anal.phiw", "vp_eq.phiw", "1000_over_q_eq.phiw",
                          "1000_over_q_anal.phiw", "fort.54", "fort.18"})
      if (count_lines(read_text(dir / f)) != 1) return {std::string(f) + " is not one record"};
    if (con.captured().find(" running time=") == std::string::npos)
      return {"complete run without its running-time record"};
  }
  return {};
}

}  // namespace rp_fuzz
