// From the solution of the compressibility test to the sample's equivalent
// P-wave modulus, velocity and Q (the estimates) and the per-cell strain,
// stress and pressure fields. Computing only: the run's report and map files
// are written from these records by driver/upscaling.hpp.
#pragma once

#include "core/deck.hpp"
#include "core/material.hpp"
#include "core/types.hpp"
#include "fem/grading.hpp"
#include "fem/numbering.hpp"

namespace rp {

// One estimate of the sample's equivalent P-wave modulus and what follows
// from it with the average density.
struct Estimate {
  cplx modulus;         // Pa
  double vp_fe = 0;     // phase velocity, m/s
  double q_fe = 0;      // quality factor Re/Im
  double atten_fe = 0;  // 1000/Q
};

struct UpscaleResults {
  cplx deltavol1, deltavol3, deltavol, av_strain, av_stress;
  double s1 = 0, s3 = 0;  // weights of the two solids' area changes in deltavol
  double area = 0;        // nx * domain_size * h
  Estimate area1;         // from the area change of solid 1 (modulus mstar)
  Estimate averages;      // from the cell averages of stress and strain (modulus c33)
  cplx mstar3;            // from the area change of solid 3
  double q3_fe = 0;
  cplx ubar;       // bonded test: mean vertical displacement of the top, m
  Estimate plate;  // bonded test: work-conjugate modulus of the plate
};

inline constexpr int kPresCap = 160;  // pressure arrays, cells per direction

// Pressure arrays, with room for 160 x 160 cells until sized.
struct PressureArrays {
  Grid<cplx, kPresCap> pres, derx_pres, dery_pres;
  Grid<double, kPresCap> grad_pres_mod;
  PressureArrays() = default;
  PressureArrays(int nx, int ny)
      : pres(nx, ny), derx_pres(nx, ny), dery_pres(nx, ny), grad_pres_mod(nx, ny) {}
  // Room for exactly nx x ny cells.
  void size_for(int nx, int ny) {
    pres.size_for(nx, ny);
    derx_pres.size_for(nx, ny);
    dery_pres.size_for(nx, ny);
    grad_pres_mod.size_for(nx, ny);
  }
};

// Q, 1000/Q and phase velocity of modulus e.modulus with density rob_med.
void derive_from(double rob_med, Estimate& e);

// Volume-change estimate from the top-row displacements of solid 1; the
// area changes of both solids and deltavol, their sum weighted by s1 and s3.
void volume_change_estimate(const InputDeck& deck, const XNod& xnod, const cplx* z, double rob_med,
                            double s1, double s3, UpscaleResults& u);

// Per-cell vertical strains of both solids and vertical stress, and their
// sums (av_strain, av_stress) for the averages estimate.
void cell_strains_and_stress(const InputDeck& deck, const XNod& xnod, const cplx* z,
                             const MaterialCoefficients& mc, CplxCellArray& strain1,
                             CplxCellArray& strain3, CplxCellArray& stress, UpscaleResults& u);

// Averages estimate (c33): the sums of cell_strains_and_stress turned into
// averages over the sample, and their ratio.
void averages_estimate(const InputDeck& deck, double rob_med, UpscaleResults& u);

// Second volume-change estimate from solid 3 (mstar3, q3_fe).
void second_volume_estimate(UpscaleResults& u);

// Mean vertical displacement of the top side, from u1y at the top vertices
// by the trapezoid rule (weights h/2 at the two corners, h inside) over the
// width nx*h. In the bonded test it is the plate's displacement.
cplx mean_top_displacement(const XNod& xnod, const cplx* z, int nx, int ny, double h);

// Bonded test: the modulus of the plate, M = -(1 Pa) H / ubar with H the
// sample height (domain_size) and ubar the mean top displacement, the
// modulus whose work on the plate's displacement is that of the unit load;
// Q, 1000/Q and velocity follow with rob_med.
void plate_estimate(const InputDeck& deck, const XNod& xnod, const cplx* z, double rob_med,
                    UpscaleResults& u);

// Fluid pressure of every cell, and at interior cells its backward
// differences and the modulus of the gradient.
void pressure_field(const InputDeck& deck, const XNod& xnod, const cplx* z,
                    const MaterialCoefficients& mc, PressureArrays& pa);

// Every estimate and field of a solved case of the test: the estimates from
// the area change of solid 1 (weights s1, s3: the last cell's solid
// fractions), the cell fields and averages, the plate (bonded test), the area
// change of solid 3 and the pressures.
void upscale(const InputDeck& deck, const XNod& xnod, const cplx* z, const MaterialCoefficients& mc,
             double rob_med, double s1, double s3, TestKind test, UpscaleResults& u,
             CplxCellArray& strain1, CplxCellArray& strain3, CplxCellArray& stress,
             PressureArrays& pa);

// upscale on a graded grid g of the deck's sample: xnod, z and mc_sub are
// those of the sub-cells; the estimates are the same integrals over the
// sub-cells (the top's displacements weighted by the widths of the pieces),
// the cell fields are the averages of the sub-cells' over each cell of the
// sample (so its maps are per cell as always), the pressure differences
// taken between those cell averages.
void upscale_graded(const InputDeck& deck, const GradedGrid& g, const XNod& xnod, const cplx* z,
                    const MaterialCoefficients& mc_sub, double rob_med, double s1, double s3,
                    TestKind test, UpscaleResults& u, CplxCellArray& strain1,
                    CplxCellArray& strain3, CplxCellArray& stress, PressureArrays& pa);

}  // namespace rp
