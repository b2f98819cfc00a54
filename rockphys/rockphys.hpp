// Per-cell elastic, mass and friction coefficients of the three-phase medium.
#pragma once

#include "core/deck.hpp"
#include "core/material.hpp"
#include "core/records.hpp"
#include "core/types.hpp"
#include "rockphys/fractions.hpp"

namespace rp {

// Kuster-Toksoz effective moduli for spherical inclusions.
void kt(double akm, double xmum, double aki, double xmui, double c, double& ak, double& xmu);

// Every quantity of the elastic computation of one cell, in SI units.
struct ElasticCell {
  PhaseFractions fr;
  double akm1 = 0, xmum1 = 0, akm3 = 0, xmum3 = 0;  // frame moduli of the two solids
  double c1 = 0, c3 = 0, kav = 0, xmuav = 0;
  double mu1 = 0, mu3 = 0, mu13 = 0;
  double alfa1 = 0, alfa3 = 0, kg1 = 0, kg3 = 0, k1 = 0, k2 = 0, k3 = 0, c12 = 0, c23 = 0, c13 = 0;
  double h1 = 0, h3 = 0, b1 = 0, b2 = 0, b3 = 0, lambda1 = 0, lambda3 = 0, d3 = 0;
};
// Computes one cell of layer i with water porosity phiw. Writes nothing; stops
// only through phase_fractions (45678). The caller runs the remaining checks.
void elastic_cell(const InputDeck& deck, int i, double phiw, double omega, ElasticCell& c);

// Fills the nine elastic arrays of mc for cells 1..nx x 1..ny.
void e_modulus(Out& con, const InputDeck& deck, const IntCellArray& matnum, const CellArray& phiw,
               double omega, MaterialCoefficients& mc);

// Every quantity of the mass and friction computation of one cell.
struct MassCell {
  PhaseFractions fr;
  double ro = 0, ro_prim = 0, tor1 = 0, tor3 = 0, tor13 = 0, tor31 = 0;
  double p11 = 0, p12 = 0, p13 = 0, p22 = 0, p23 = 0, p33 = 0;
  double capa_1 = 0, capa_3 = 0, capa = 0, coef_b12 = 0, coef_b23 = 0;
  double fsum = 0, f11 = 0, f12 = 0, f22 = 0, control1 = 0, control2 = 0;
};
// Computes one cell of layer i with water porosity phiw. Writes nothing; stops
// only through phase_fractions (45678).
void mass_cell(const InputDeck& deck, int i, double phiw, MassCell& c);

// Fills the six mass and three friction arrays of mc; last receives the
// fractions of the last cell computed, (nx, ny).
void mass_visco_coef(Out& con, const InputDeck& deck, const IntCellArray& matnum,
                     const CellArray& phiw, MaterialCoefficients& mc, PhaseFractions& last);

}  // namespace rp
