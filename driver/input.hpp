// The input deck, the cell material map and the water-porosity field.
#pragma once

#include <array>
#include <fstream>
#include <string>

#include "core/deck.hpp"
#include "core/readers.hpp"
#include "core/records.hpp"
#include "core/types.hpp"
#include "driver/run_driver.hpp"

namespace rp {

// Reads the deck, checks it, echoes every value and derives h. Stops with
// status 11 when a permafrost layer's water porosity is not below its
// absolute porosity; ends with an input error on unreadable or out-of-range
// values (a grid side outside 1..kMaxCellsASide, layer count, model switches,
// layer sizes); a grid beyond the memory is refused when the arrays are sized.
void readata(LineReader& in, Out& con, InputDeck& deck);

// The line each deck value was read from: run values in deck order, then the
// values of each layer block (0 for a value not read).
struct DeckLines {
  std::array<int, 9> run{};
  std::array<std::array<int, 20>, 2> layer{};
};
// The same, telling where each value was read.
void readata(LineReader& in, Out& con, InputDeck& deck, DeckLines& lines);

// Console report of the layered layout.
void makematnum(Out& con, int nx, int ny, const PerLayer<int>& nl, double h);

// Builds the material map (every cell is material 1) and writes it to the two
// material-map channels; "matnum_p33" is closed afterwards.
void write_material_map(Out& con, const InputDeck& deck, IntCellArray& matnum, Out& matnum_file,
                        Out& matnum_gnu);

// The program's porosity-map file in folder dir: opened by the first case
// that reads it and left open, positioned after the last record read.
struct MapFile {
  explicit MapFile(MapReader kind, const std::string& dir = ".");
  MapReader kind;
  std::string path;       // "porosity.frac" or "phiw_binary_patchy.dat", as messages name it
  std::string open_path;  // the file in dir
  std::ifstream stream;
  LineReader reader;
  bool opened = false;
};

// Fills phiw for cells 1..nx x 1..ny: uniform layers (model 0) or the map
// file (model 1).
void porosity(int nx, int ny, const PerLayer<double>& phi_layer, int model, CellArray& phiw,
              MapFile& map);

}  // namespace rp
