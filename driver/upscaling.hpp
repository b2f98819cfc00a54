// The records of a solved case's estimates and fields (computed by
// fem/upscaling.hpp): the console report, the strain, stress and pressure
// maps, the per-case result records and the auxiliary records.
#pragma once

#include "core/deck.hpp"
#include "core/records.hpp"
#include "core/types.hpp"
#include "driver/case_results.hpp"
#include "driver/run_files.hpp"
#include "fem/upscaling.hpp"
#include "wave/wave.hpp"

namespace rp {

// Console records of the volume-change estimate (h, the area changes, the
// weights s1, s3 and the estimate).
void report_volume_change(Out& con, double h, const UpscaleResults& u);

// The six strain and stress map records of every cell (channels 30..35).
void write_strain_stress_maps(RunFiles& files, int nx, int ny, const CplxCellArray& strain1,
                              const CplxCellArray& strain3, const CplxCellArray& stress);

// Console records of the averages estimate (c33).
void report_averages(Out& con, const UpscaleResults& u);

// Console records of the plate estimate of the bonded test.
void report_plate(Out& con, const UpscaleResults& u);

// The four per-case result records (channels 75..78).
void write_result_records(RunFiles& files, double phi_case, double freq, const PlaneWaveResults& pw,
                          const UpscaleResults& u);

// Pressure and pressure-gradient maps (channels 98 and 99; the gradient of
// interior cells, numbered from (1, 1)).
void write_pressure_maps(RunFiles& files, int nx, int ny, const PressureArrays& pa);

// "fort.54" and "fort.18" records.
void auxiliary_records(RunFiles& files, double freq_sweep, const UpscaleResults& u);

// Every record above for the case r of deck d, in the order of the report
// and the files; freq_sweep labels the auxiliary records.
// The stiffness tests' lines of the report: C entry by entry, then the
// waves at every angle where C is complete.
void report_stiffness(Out& con, const CaseResults& r);

// The estimate of the stiffness tests' leading modulus (C33, else C11, else
// C55), for the result records.
Estimate leading_estimate(const CaseResults& r);

void write_upscaling(Out& con, RunFiles& files, const InputDeck& d, double freq_sweep,
                     const CaseResults& r);

}  // namespace rp
