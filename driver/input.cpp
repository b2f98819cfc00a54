#include "driver/input.hpp"

#include <string>

#include "core/stop.hpp"

namespace rp {

namespace {

const char* const kStars34 = "**********************************";

// An input error for a value that was read but lies outside its accepted range.
[[noreturn]] void out_of_range(const LineReader& in, int line, const std::string& field,
                               long long value, const std::string& expected) {
  input_error("input error in " + in.name() + ", line " + std::to_string(line) + ", field " +
              field + ": found " + std::to_string(value) + ", expected " + expected);
}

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
  return checked_int(in, in.line_no(), field, v, -2147483647LL, 2147483647LL);
}

double g20(LineReader& in, const std::string& field) { return read_real_fixed(in, field, 20, 10); }

}  // namespace

void readata(LineReader& in, Out& con, InputDeck& d) {
  d.freq = read_real_free(in, "freq");
  d.freq_max = read_real_free(in, "freq_max");
  d.n_freq = any_int(in, "n_freq", read_int_free(in, "n_freq"));
  d.domain_size = read_real_free(in, "domain_size");
  d.nx = any_int(in, "nx", read_int_free(in, "nx"));
  const int nx_line = in.line_no();
  d.ny = any_int(in, "ny", read_int_free(in, "ny"));
  const int ny_line = in.line_no();
  d.key_model = any_int(in, "key_model", read_int_fixed(in, "key_model", 5));
  const int key_line = in.line_no();
  d.model = any_int(in, "model", read_int_fixed(in, "model", 5));
  const int model_line = in.line_no();
  d.n_layers = any_int(in, "n_layers", read_int_free(in, "n_layers"));
  const int layers_line = in.line_no();

  con.rec(d.freq);
  con.rec(d.freq_max);
  con.rec(d.n_freq);
  con.rec(d.domain_size);
  con.rec(d.nx);
  con.rec(d.ny);
  con.rec(d.key_model);
  con.rec(d.model);
  con.rec(d.n_layers);

  // The arrays hold at most 60 x 60 cells and two layers.
  checked_int(in, nx_line, "nx", d.nx, 1, kMaxCells);
  checked_int(in, ny_line, "ny", d.ny, 1, kMaxCells);
  checked_int(in, key_line, "key_model", d.key_model, 0, 1);
  checked_int(in, model_line, "model", d.model, 0, 1);
  checked_int(in, layers_line, "n_layers", d.n_layers, 1, kMaxLayers);

  int nl_line[kMaxLayers] = {0, 0};
  for (int i = 1; i <= d.n_layers; ++i) {
    std::string l = "(";
    l += std::to_string(i);
    l += ')';
    d.nl(i) = any_int(in, "nl" + l, read_int_free(in, "nl" + l));
    nl_line[i - 1] = in.line_no();
    d.akf(i) = g20(in, "akf" + l);
    d.ro2(i) = g20(in, "ro2" + l);
    d.eta(i) = g20(in, "eta" + l);
    d.ro1(i) = g20(in, "ro1" + l);
    d.ro3(i) = g20(in, "ro3" + l);
    d.phi_a(i) = g20(in, "phi_a" + l);
    d.phi_layer(i) = g20(in, "phi_layer" + l);
    if (d.key_model == 0 && d.phi_layer(i) >= d.phi_a(i)) {
      con.rec(" Ice model, phi_a_m is smaller than phi_layer_m(i) ");
      con.rec(" ERROR, the code stops ");
      con.rec(" phi_a_m(i) = ", d.phi_a(i), " phi_layer_m(i) = ", d.phi_layer(i));
      stop_run(11);
    }
    d.capa_1_0(i) = g20(in, "capa_1_0" + l);
    d.capa_3_0(i) = g20(in, "capa_3_0" + l);
    d.s3(i) = g20(in, "s3" + l);
    d.rs1(i) = g20(in, "rs1" + l);
    d.rs3(i) = g20(in, "rs3" + l);
    d.coef_b13(i) = g20(in, "coef_b13" + l);
    d.ak_air(i) = g20(in, "ak_air" + l);
    d.xmu_air(i) = g20(in, "xmu_air" + l);
    d.ak_s1(i) = g20(in, "ak_s1" + l);
    d.xmu_s1(i) = g20(in, "xmu_s1" + l);
    d.ak_s3(i) = g20(in, "ak_s3" + l);
    d.xmu_s3(i) = g20(in, "xmu_s3" + l);
  }
  // A single layer has no second layer thickness.
  for (int i = d.n_layers + 1; i <= kMaxLayers; ++i) d.nl(i) = 0;

  for (int i = 1; i <= d.n_layers; ++i) {
    con.rec(kStars34);
    con.rec(" layer i=  ", i);
    con.rec();
    con.rec(kStars34);
    con.rec(" nl(i) = cell in layer i       = ", d.nl(i));
    con.rec(" akf (GPA) (fluid bulk mod.    = ", d.akf(i));
    con.rec(" ro2 (gr/cm^3) (fluid density) = ", d.ro2(i));
    con.rec(" eta (poise) (fluid viscosity) = ", d.eta(i));
    con.rec();
    con.rec(" ro1(kgr/m^3)                  = ", d.ro1(i));
    con.rec(" ro3(kgr/m^3)                  = ", d.ro3(i));
    con.rec(" phi_a (absolute porosity,ice) = ", d.phi_a(i));
    con.rec(" phi_layer1 (water proportion) = ", d.phi_layer(i));
    con.rec(" capa_1_0 (cm^2) (ice)         = ", d.capa_1_0(i));
    con.rec(" capa_3_0 (cm^2) (ice)         = ", d.capa_3_0(i));
    con.rec(" s3 (shale proportion)(shales) = ", d.s3(i));
    con.rec(" rs1 (m^2)   (shale)          = ", d.rs1(i));
    con.rec(" rs3 (m^2) (shale)            = ", d.rs3(i));
    con.rec(" coef_b13                      = ", d.coef_b13(i));
    con.rec(" ak_air(PA )                   = ", d.ak_air(i));
    con.rec(" xmu_air (PA)                  = ", d.xmu_air(i));
    con.rec(" ak_s1  (PA)                   = ", d.ak_s1(i));
    con.rec(" xmu_s1 (PA)                   = ", d.xmu_s1(i));
    con.rec(" ak_s3  (PA)                   = ", d.ak_s3(i));
    con.rec(" xmu_s3 (PA)                   = ", d.xmu_s3(i));
  }
  con.rec(" model (=0,layered,=1,fractal  = ", d.model);
  con.rec();
  d.h = d.domain_size / static_cast<double>(d.ny);
  con.rec(" mesh size h ", d.h);

  // Layer thicknesses: none negative, and the two-layer period not empty
  // (the layout report divides by it).
  for (int i = 1; i <= d.n_layers; ++i)
    checked_int(in, nl_line[i - 1], "nl(" + std::to_string(i) + ")", d.nl(i), 0, 2147483647LL);
  if (static_cast<long long>(d.nl(1)) + d.nl(2) < 1)
    out_of_range(in, nl_line[0], "nl(1)", d.nl(1),
                 "layer thicknesses nl(1) + nl(2) of at least 1 cell");
}

void makematnum(Out& con, int nx, int ny, const PerLayer<int>& nl, double h) {
  (void)nx;
  con.rec("nl(1), nl(2)  ", nl(1), nl(2));
  // Two thicknesses near the integer limit add up beyond it.
  const long long period = static_cast<long long>(nl(1)) + nl(2);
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
        stop_run(222);
      }
    }
  }
  matnum_file.close();
}

MapFile::MapFile(MapReader k)
    : kind(k),
      path(k == MapReader::column ? "porosity.frac" : "phiw_binary_patchy.dat"),
      reader(stream, path) {}

void porosity(int nx, int ny, const PerLayer<double>& phi_layer, int model, CellArray& phiw,
              MapFile& map) {
  if (model == 0) {
    const int half = ny / 2;
    for (int k = 1; k <= half; ++k)
      for (int j = 1; j <= nx; ++j) phiw(j, k) = phi_layer(1);
    for (int k = half + 1; k <= ny; ++k)
      for (int j = 1; j <= nx; ++j) phiw(j, k) = phi_layer(2);
  } else if (model == 1) {
    if (!map.opened) {
      map.stream.open(map.path);
      if (!map.stream) input_error("input error: cannot open the porosity map file " + map.path);
      map.opened = true;
    }
    for (int k = 1; k <= ny; ++k) {
      for (int j = 1; j <= nx; ++j) {
        try {
          if (map.kind == MapReader::column) {
            phiw(j, k) = read_real_fixed(map.reader, "phiw", 12, 4);
          } else {
            long long i1 = 0, i2 = 0;
            read_triple_free(map.reader, "phiw", i1, i2, phiw(j, k));
          }
        } catch (Stop& s) {
          s.message += " (the water porosity of cell j=" + std::to_string(j) +
                       ", k=" + std::to_string(k) + ")";
          throw;
        }
      }
    }
  }
}

}  // namespace rp
