/*
 * Turns the deck into an InputDeck, then into the material map and the water porosity of each
 * cell. readata walks kRunFields and kLayerFields in table order, so the tables fix the order of
 * values in the deck, and it records the line of each value so that checks made after the echo can
 * still point at it. Refusals end the read, while implausible values only warn. The later stages
 * rely on limits readata has enforced, such as ny and nl(1) + nl(2) of at least 1.
 */
#include "driver/input.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/stop.hpp"
#include "driver/deck_fields.hpp"
#include "driver/run_folder.hpp"

namespace rp {

namespace {

const char* const kStars34 = "**********************************";

// An input error for a value that was read but lies outside its accepted range.
[[noreturn]] void out_of_range(const LineReader& in, int line, const std::string& field,
                               long long value, const std::string& expected) {
  input_error("input error in " + in.name() + ", line " + std::to_string(line) + ", field " +
              field + ": found " + std::to_string(value) + ", expected " + expected);
}

// Returns int, so lo and hi must themselves fit one; v is still long long here, which keeps the
// comparison exact.
int checked_int(const LineReader& in, int line, const std::string& field, long long v, long long lo,
                long long hi) {
  if (v < lo || v > hi)
    out_of_range(in, line, field, v,
                 "an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<int>(v);
}

// Integers beyond any sensible deck value are rejected here, before they are
// narrowed; the tighter limits follow after the echo.
int any_int(const LineReader& in, const std::string& field, long long v) {
  // 3000000000 is refused here instead of being changed by the narrowing; the symmetric range also
  // refuses -2147483648.
  return checked_int(in, in.line_no(), field, v, -2147483647LL, 2147483647LL);
}

// With 10 implied decimals, the digits 15000000000 without a point read as 1.5.
double g20(LineReader& in, const std::string& field) { return read_real_fixed(in, field, 20, 10); }

}  // namespace

namespace {

// Reads one field of the table into the deck (layer i for a layer field).
void read_field(LineReader& in, const DeckField& f, int i, InputDeck& d) {
  std::string name = f.name;
  if (f.layer_real || f.layer_int) {
    name += '(';
    name += std::to_string(i);
    name += ')';
  }
  // The form decides which member pointer is followed, so a table row must match it: free_real
  // needs real, g20_10 needs layer_real, and an integer form needs integer or layer_int.
  switch (f.form) {
    case DeckForm::free_real: {
      const double v = read_real_free(in, name);
      d.*f.real = v;
      break;
    }
    case DeckForm::g20_10: (d.*f.layer_real)(i) = g20(in, name); break;
    case DeckForm::free_int:
    case DeckForm::i5: {
      const long long v =
          f.form == DeckForm::i5 ? read_int_fixed(in, name, 5) : read_int_free(in, name);
      if (f.integer)
        d.*f.integer = any_int(in, name, v);
      else
        (d.*f.layer_int)(i) = any_int(in, name, v);
      break;
    }
  }
}

// Lines and fields share one index, so the arrays of DeckLines must be as long as the tables; a
// field added to a table alone does not compile.
static_assert(std::tuple_size_v<decltype(DeckLines::run)> == kRunFields.size());
static_assert(std::tuple_size_v<decltype(DeckLines::layer)::value_type> == kLayerFields.size());
static_assert(std::tuple_size_v<decltype(DeckLines::layer)> == kMaxLayers);

// An unknown name gives kRunFields.size(), one past the end of lines.run, so callers must pass a
// name from the table.
constexpr std::size_t run_index(std::string_view name) {
  for (std::size_t i = 0; i < kRunFields.size(); ++i)
    if (kRunFields[i].name == name) return i;
  return kRunFields.size();
}

// key_model 0 selects permafrost and 1 shaley sand: for s3 with key_model 0 the two sides are
// false and true, so the field is skipped.
bool used_by_model(const DeckField& f, int key_model) {
  return f.used_by == UsedBy::both || (f.used_by == UsedBy::permafrost) == (key_model == 0);
}

void warn_implausible(LineReader& in, const DeckField& f, int line, double v,
                      const std::string& name) {
  if (!f.is_real() || f.plausible(v)) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "%g %s lies outside the plausible range %g .. %g %s (values are in SI units)", v,
                f.unit, f.lo, f.hi, f.unit);
  in.warn(line, name, text);
}

}  // namespace

void readata(LineReader& in, Out& con, InputDeck& d) {
  DeckLines lines;
  readata(in, con, d, lines);
}

void readata(LineReader& in, Out& con, InputDeck& d, DeckLines& lines) {
  // Clears lines left from an earlier deck; an entry of 0 then means that the value was not
  // reached.
  lines = DeckLines{};
  for (std::size_t f = 0; f < kRunFields.size(); ++f) {
    read_field(in, kRunFields[f], 1, d);
    lines.run[f] = in.line_no();
    // A negative frequency has no meaning.
    if (kRunFields[f].form == DeckForm::free_real && std::string_view(kRunFields[f].unit) == "Hz" &&
        field_value(d, kRunFields[f]) < 0.0)
      input_error("input error in " + in.name() + ", line " + std::to_string(in.line_no()) +
                  ", field " + kRunFields[f].name + ": found " +
                  fmt_shortest(field_value(d, kRunFields[f])) +
                  ", expected a frequency of at least 0 Hz");
  }

  // The echo comes before the range checks below, so the console shows the run values even of a
  // deck they refuse.
  for (const DeckField& f : kRunFields) {
    if (f.real)
      con.rec(d.*f.real);
    else
      con.rec(d.*f.integer);
  }

  // Any grid of at least one cell (the run sizes its arrays from it, and
  // refuses a grid beyond the memory); at most two layers.
  checked_int(in, lines.run[run_index("nx")], "nx", d.nx, 1, kMaxCellsASide);
  checked_int(in, lines.run[run_index("ny")], "ny", d.ny, 1, kMaxCellsASide);
  checked_int(in, lines.run[run_index("key_model")], "key_model", d.key_model, 0, 1);
  checked_int(in, lines.run[run_index("model")], "model", d.model, 0, 1);
  checked_int(in, lines.run[run_index("n_layers")], "n_layers", d.n_layers, 1, kMaxLayers);

  for (int i = 1; i <= d.n_layers; ++i) {
    for (std::size_t f = 0; f < kLayerFields.size(); ++f) {
      read_field(in, kLayerFields[f], i, d);
      lines.layer[static_cast<std::size_t>(i - 1)][f] = in.line_no();
      // phi_a stands before phi_layer in kLayerFields, so it has already been read for this layer;
      // swapping the rows would compare against a value not yet read. Equality stops too: 0.3 in
      // both is refused.
      if (kLayerFields[f].layer_real == &InputDeck::phi_layer && d.key_model == 0 &&
          d.phi_layer(i) >= d.phi_a(i)) {
        con.rec(" Ice model, phi_a_m is smaller than phi_layer_m(i) ");
        con.rec(" ERROR, the code stops ");
        con.rec(" phi_a_m(i) = ", d.phi_a(i), " phi_layer_m(i) = ", d.phi_layer(i));
        stop_run(kPermafrostPorosity);
      }
    }
  }
  // A single layer has no second layer thickness.
  for (int i = d.n_layers + 1; i <= kMaxLayers; ++i) d.nl(i) = 0;

  // Values outside what a sensible rock takes, most often a value in other
  // units than SI, are reported; the run goes on with them.
  for (std::size_t f = 0; f < kRunFields.size(); ++f)
    warn_implausible(in, kRunFields[f], lines.run[f], field_value(d, kRunFields[f]),
                     kRunFields[f].name);
  // Fields the chosen model ignores are left out, so a permafrost deck may hold any s3 without a
  // plausibility warning.
  for (int i = 1; i <= d.n_layers; ++i)
    for (std::size_t f = 0; f < kLayerFields.size(); ++f) {
      const DeckField& field = kLayerFields[f];
      if (used_by_model(field, d.key_model))
        warn_implausible(in, field, lines.layer[static_cast<std::size_t>(i - 1)][f],
                         field_value(d, field, i),
                         std::string(field.name) + "(" + std::to_string(i) + ")");
    }

  for (int i = 1; i <= d.n_layers; ++i) {
    con.rec(kStars34);
    con.rec(" layer i=  ", i);
    con.rec();
    con.rec(kStars34);
    for (const DeckField& f : kLayerFields) {
      if (f.layer_int)
        con.rec(f.label, (d.*f.layer_int)(i));
      else
        con.rec(f.label, (d.*f.layer_real)(i));
      // The echo leaves an empty record after the fluid values.
      if (f.layer_real == &InputDeck::eta) con.rec();
    }
  }
  con.rec(" model (=0,layered,=1,fractal  = ", d.model);
  con.rec();
  d.h = d.domain_size / static_cast<double>(d.ny);
  con.rec(" mesh size h ", d.h);

  // Layer thicknesses: none negative, and the two-layer period not empty
  // (the layout report divides by it).
  for (int i = 1; i <= d.n_layers; ++i)
    checked_int(in, lines.layer[static_cast<std::size_t>(i - 1)][0],
                "nl(" + std::to_string(i) + ")", d.nl(i), 0, 2147483647LL);
  // With one layer nl(2) is 0, so nl(1) alone must reach 1; with two, 0 and 5 pass. The sum is
  // taken in long long because both may be 2147483647.
  if (static_cast<long long>(d.nl(1)) + d.nl(2) < 1)
    out_of_range(in, lines.layer[0][0], "nl(1)", d.nl(1),
                 "layer thicknesses nl(1) + nl(2) of at least 1 cell");
}

void makematnum(Out& con, int nx, int ny, const PerLayer<int>& nl, double h) {
  (void)nx;
  con.rec("nl(1), nl(2)  ", nl(1), nl(2));
  // Two thicknesses near the integer limit add up beyond it.
  const long long period = static_cast<long long>(nl(1)) + nl(2);
  // Only whole periods count: ny = 110 with layers of 30 and 20 cells gives 2. The period is at
  // least 1 once readata has accepted the deck.
  const int nper = static_cast<int>(ny / period);
  PerLayer<double> layer_size;
  for (int i = 1; i <= 2; ++i) layer_size(i) = static_cast<double>(nl(i)) * h;
  con.rec(" domain size (m) ", static_cast<double>(ny) * h);
  con.rec("");
  con.rec(" ny = number of subintervals in y-direction ", ny);
  con.rec("");
  con.rec(" hy = subinterval size (m) ", h);
  con.rec("");
  con.rec(" nper = number of periods ", nper);
  con.rec("");
  con.rec(" size of layer 1 in subintervals ", nl(1));
  con.rec("");
  con.rec(" size of layer 1 (m) ", layer_size(1));
  con.rec("");
  con.rec(" size of layer 2 in subintervals ", nl(2));
  con.rec("");
  con.rec(" size of layer 2 (m) ", layer_size(2));
  con.rec("");
}

void write_material_map(Out& con, const InputDeck& deck, IntCellArray& matnum, Out& matnum_file,
                        Out& matnum_gnu) {
  makematnum(con, deck.nx, deck.ny, deck.nl, deck.h);
  for (int k = 1; k <= deck.ny; ++k) {
    for (int j = 1; j <= deck.nx; ++j) {
      matnum(j, k) = 1;
      matnum_file.rec(matnum(j, k));
      matnum_gnu.rec(j, k, matnum(j, k));
      if (matnum(j, k) <= 0 || matnum(j, k) > deck.n_layers) {
        con.rec("j,k, matnum(j,k) ", j, k, matnum(j, k));
        stop_run(kBadMaterial);
      }
    }
  }
  matnum_file.close();
}

// open_path and reader are built from path, and C++ initialises members in declaration order, so
// the class must declare path before both. Messages use the bare path, opening uses open_path.
MapFile::MapFile(MapReader k, const std::string& dir)
    : kind(k), path(map_file_name(k)), open_path(in_folder(dir, path)), reader(stream, path) {}

// Model 0 takes phi_layer by halves of the grid, not by nl; model 1 ignores phi_layer and reads
// one record per cell. Another model would leave phiw as it was, but readata accepts only 0 and 1.
void porosity(int nx, int ny, const PerLayer<double>& phi_layer, int model, CellArray& phiw,
              MapFile& map) {
  if (model == 0) {
    // An odd ny gives the extra row to layer 2: ny = 5 puts rows 1 and 2 in layer 1 and rows 3 to
    // 5 in layer 2.
    const int half = ny / 2;
    for (int k = 1; k <= half; ++k)
      for (int j = 1; j <= nx; ++j) phiw(j, k) = phi_layer(1);
    for (int k = half + 1; k <= ny; ++k)
      for (int j = 1; j <= nx; ++j) phiw(j, k) = phi_layer(2);
  } else if (model == 1) {
    if (!map.opened) {
      map.stream.open(map.open_path);
      if (!map.stream) input_error("input error: cannot open the porosity map file " + map.path);
      // Set only once the open has succeeded; check_map takes it as the sign that a file was read.
      map.opened = true;
    }
    // Records whose j k name another cell (triplets), counted and reported once.
    int misplaced = 0;
    std::string first_misplaced;
    int misplaced_line = 0;
    for (int k = 1; k <= ny; ++k) {
      for (int j = 1; j <= nx; ++j) {
        try {
          if (map.kind == MapReader::column) {
            // The field is 12 columns wide with 4 implied decimals: 3000 without a point reads as
            // 0.3.
            phiw(j, k) = read_real_fixed(map.reader, "phiw", 12, 4);
            if (map.reader.last_field_blank())
              map.reader.warn(map.reader.line_no(), "phiw",
                              "a blank record reads as water porosity 0 (every later cell "
                              "takes the record after its own)");
          } else {
            long long i1 = 0, i2 = 0;
            read_triple_free(map.reader, "phiw", i1, i2, phiw(j, k));
            // The indices are only compared: a record holding 2 1 0.25 read at cell (1, 1) still
            // puts 0.25 in (1, 1) and raises the count.
            if (i1 != j || i2 != k) {
              if (misplaced++ == 0) {
                first_misplaced = "j k = " + std::to_string(i1) + " " + std::to_string(i2) +
                                  " read for cell (" + std::to_string(j) + ", " +
                                  std::to_string(k) + ")";
                misplaced_line = map.reader.line_no();
              }
            }
          }
          // A water porosity is a fraction.
          if (!(phiw(j, k) >= 0.0 && phiw(j, k) <= 1.0))
            input_error("input error in " + map.path + ", line " +
                        std::to_string(map.reader.line_no()) + ", field phiw: found " +
                        fmt_shortest(phiw(j, k)) + ", expected a water porosity from 0 to 1");
        } catch (Stop& s) {
          // Caught by reference, so the rethrow carries the longer message; any Stop raised in the
          // block, the range refusal included, gains the cell.
          s.message += " (the water porosity of cell j=" + std::to_string(j) +
                       ", k=" + std::to_string(k) + ")";
          throw;
        }
      }
    }
    if (misplaced > 0)
      map.reader.warn(misplaced_line, "j k",
                      std::to_string(misplaced) +
                          " record(s) name another cell than the one they are read for (first: " +
                          first_misplaced + "); values are placed in record order");
    // Records beyond the last cell are not read.
    std::string extra;
    // Trailing blank records pass silently; the first one with content gives a single warning and
    // ends the reading.
    while (map.reader.next(extra)) {
      if (extra.find_first_not_of(" \t\r") != std::string::npos) {
        map.reader.warn(map.reader.line_no(), "phiw",
                        "the file holds more records than the " + std::to_string(nx * ny) +
                            " cells; this record and those after it are ignored");
        break;
      }
    }
  }
}

}  // namespace rp
