// The fields of the input deck, in deck order: name, where the value is kept,
// how it is read, the label of its echo, its SI unit and the range of values
// a sensible rock takes. The reader, the echo, the plausibility warnings, the
// tests and the Python package (python/rocklab/deck_fields.json, generated
// from this table and checked against it) all use this one table.
#pragma once

#include <array>
#include <limits>
#include <string>

#include "core/deck.hpp"

namespace rp {

enum class DeckForm {
  free_real,  // free-format real: the first value on the next non-blank line
  free_int,   // free-format integer
  i5,         // "(i5)": an integer in columns 1-5
  g20_10,     // "(g20.10)": a real in columns 1-20; without a decimal point, 10 implied decimals
};

// Which rock model reads a layer value (the other model ignores it).
enum class UsedBy { both, permafrost, shaley_sand };

struct DeckField {
  const char* name;
  DeckForm form;
  const char* unit;       // SI unit of the value as used
  const char* label;      // echo label of a layer value (run values echo bare)
  double lo = 1, hi = 0;  // plausible range in SI; lo > hi: none
  UsedBy used_by = UsedBy::both;
  // Where the value is kept: exactly one of these is set.
  double InputDeck::*real = nullptr;
  int InputDeck::*integer = nullptr;
  PerLayer<double> InputDeck::*layer_real = nullptr;
  PerLayer<int> InputDeck::*layer_int = nullptr;

  bool plausible(double v) const { return lo > hi || (v >= lo && v <= hi); }
  bool is_real() const { return form == DeckForm::free_real || form == DeckForm::g20_10; }
};

inline constexpr double kNoLimit = std::numeric_limits<double>::max();

// The nine run values.
inline constexpr std::array<DeckField, 9> kRunFields{{
    {.name = "freq",
     .form = DeckForm::free_real,
     .unit = "Hz",
     .label = "",
     .lo = 1e-6,
     .hi = 1e9,
     .real = &InputDeck::freq},
    {.name = "freq_max",
     .form = DeckForm::free_real,
     .unit = "Hz",
     .label = "",
     .lo = 1e-6,
     .hi = 1e9,
     .real = &InputDeck::freq_max},
    {.name = "n_freq",
     .form = DeckForm::free_int,
     .unit = "",
     .label = "",
     .integer = &InputDeck::n_freq},
    {.name = "domain_size",
     .form = DeckForm::free_real,
     .unit = "m",
     .label = "",
     .lo = 1e-6,
     .hi = 1e4,
     .real = &InputDeck::domain_size},
    {.name = "nx",
     .form = DeckForm::free_int,
     .unit = "cells",
     .label = "",
     .integer = &InputDeck::nx},
    {.name = "ny",
     .form = DeckForm::free_int,
     .unit = "cells",
     .label = "",
     .integer = &InputDeck::ny},
    {.name = "key_model",
     .form = DeckForm::i5,
     .unit = "",
     .label = "",
     .integer = &InputDeck::key_model},
    {.name = "model", .form = DeckForm::i5, .unit = "", .label = "", .integer = &InputDeck::model},
    {.name = "n_layers",
     .form = DeckForm::free_int,
     .unit = "",
     .label = "",
     .integer = &InputDeck::n_layers},
}};

// The twenty values of a layer block.
inline constexpr std::array<DeckField, 20> kLayerFields{{
    {.name = "nl",
     .form = DeckForm::free_int,
     .unit = "cells",
     .label = " nl(i) = cell in layer i       = ",
     .layer_int = &InputDeck::nl},
    {.name = "akf",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " akf (GPA) (fluid bulk mod.    = ",
     .lo = 1e6,
     .hi = 1e11,
     .layer_real = &InputDeck::akf},
    {.name = "ro2",
     .form = DeckForm::g20_10,
     .unit = "kg/m^3",
     .label = " ro2 (gr/cm^3) (fluid density) = ",
     .lo = 50,
     .hi = 5000,
     .layer_real = &InputDeck::ro2},
    {.name = "eta",
     .form = DeckForm::g20_10,
     .unit = "Pa s",
     .label = " eta (poise) (fluid viscosity) = ",
     .lo = 1e-6,
     .hi = 1e4,
     .layer_real = &InputDeck::eta},
    {.name = "ro1",
     .form = DeckForm::g20_10,
     .unit = "kg/m^3",
     .label = " ro1(kgr/m^3)                  = ",
     .lo = 100,
     .hi = 25000,
     .layer_real = &InputDeck::ro1},
    {.name = "ro3",
     .form = DeckForm::g20_10,
     .unit = "kg/m^3",
     .label = " ro3(kgr/m^3)                  = ",
     .lo = 100,
     .hi = 25000,
     .layer_real = &InputDeck::ro3},
    {.name = "phi_a",
     .form = DeckForm::g20_10,
     .unit = "",
     .label = " phi_a (absolute porosity,ice) = ",
     .lo = 0,
     .hi = 1,
     .used_by = UsedBy::permafrost,
     .layer_real = &InputDeck::phi_a},
    {.name = "phi_layer",
     .form = DeckForm::g20_10,
     .unit = "",
     .label = " phi_layer1 (water proportion) = ",
     .lo = 0,
     .hi = 1,
     .layer_real = &InputDeck::phi_layer},
    {.name = "capa_1_0",
     .form = DeckForm::g20_10,
     .unit = "m^2",
     .label = " capa_1_0 (cm^2) (ice)         = ",
     .lo = 1e-25,
     .hi = 1e-5,
     .used_by = UsedBy::permafrost,
     .layer_real = &InputDeck::capa_1_0},
    {.name = "capa_3_0",
     .form = DeckForm::g20_10,
     .unit = "m^2",
     .label = " capa_3_0 (cm^2) (ice)         = ",
     .lo = 1e-25,
     .hi = 1e-5,
     .used_by = UsedBy::permafrost,
     .layer_real = &InputDeck::capa_3_0},
    {.name = "s3",
     .form = DeckForm::g20_10,
     .unit = "",
     .label = " s3 (shale proportion)(shales) = ",
     .lo = 0,
     .hi = 1,
     .used_by = UsedBy::shaley_sand,
     .layer_real = &InputDeck::s3},
    {.name = "rs1",
     .form = DeckForm::g20_10,
     .unit = "m",
     .label = " rs1 (m^2)   (shale)          = ",
     .lo = 1e-9,
     .hi = 0.1,
     .used_by = UsedBy::shaley_sand,
     .layer_real = &InputDeck::rs1},
    {.name = "rs3",
     .form = DeckForm::g20_10,
     .unit = "m",
     .label = " rs3 (m^2) (shale)            = ",
     .lo = 1e-9,
     .hi = 0.1,
     .used_by = UsedBy::shaley_sand,
     .layer_real = &InputDeck::rs3},
    {.name = "coef_b13",
     .form = DeckForm::g20_10,
     .unit = "Pa s/m^2",
     .label = " coef_b13                      = ",
     .lo = 0,
     .hi = 1e15,
     .layer_real = &InputDeck::coef_b13},
    {.name = "ak_air",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " ak_air(PA )                   = ",
     .lo = 0,
     .hi = 1e11,
     .layer_real = &InputDeck::ak_air},
    {.name = "xmu_air",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " xmu_air (PA)                  = ",
     .lo = 0,
     .hi = 1e11,
     .layer_real = &InputDeck::xmu_air},
    {.name = "ak_s1",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " ak_s1  (PA)                   = ",
     .lo = 1e6,
     .hi = 1e12,
     .layer_real = &InputDeck::ak_s1},
    {.name = "xmu_s1",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " xmu_s1 (PA)                   = ",
     .lo = 1e6,
     .hi = 1e12,
     .layer_real = &InputDeck::xmu_s1},
    {.name = "ak_s3",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " ak_s3  (PA)                   = ",
     .lo = 1e6,
     .hi = 1e12,
     .layer_real = &InputDeck::ak_s3},
    {.name = "xmu_s3",
     .form = DeckForm::g20_10,
     .unit = "Pa",
     .label = " xmu_s3 (PA)                   = ",
     .lo = 1e6,
     .hi = 1e12,
     .layer_real = &InputDeck::xmu_s3},
}};

// The value of a field as a double (layer i for a layer field).
inline double field_value(const InputDeck& d, const DeckField& f, int i = 1) {
  if (f.real) return d.*f.real;
  if (f.integer) return static_cast<double>(d.*f.integer);
  if (f.layer_real) return (d.*f.layer_real)(i);
  return static_cast<double>((d.*f.layer_int)(i));
}

// The table as JSON (python/rocklab/deck_fields.json is this text).
std::string deck_fields_json();

}  // namespace rp
