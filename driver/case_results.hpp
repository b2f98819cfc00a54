// What a case computes beyond the rock physics and the linear system: the
// average density, the plane-wave results, the upscaled estimates and the
// field maps. The run owns one record; the result check and the summary read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "driver/resolution.hpp"
#include "fem/numbering.hpp"
#include "fem/stiffness.hpp"
#include "fem/upscaling.hpp"
#include "wave/anisotropic.hpp"
#include "wave/wave.hpp"

namespace rp {

struct CaseResults {
  TestKind test = TestKind::specified;  // the compressibility test of the case
  double rob_med = 0;                   // average density, kg/m^3
  PlaneWaveResults pw;                  // plane-wave results of the last cell (nx, ny)
  PlaneWaveResults pw_middle;           // of the middle cell (nx/2, ny/2) the report prints
  bool has_middle = false;              // false when nx or ny is 1 (no middle cell)
  Resolution resolution;                // pressure diffusion length against the cell side
  UpscaleResults up;
  // The stiffness tests: C, and the qP and qSV waves at every angle asked
  // for where C is complete.
  Stiffness stiffness;
  std::vector<AngleWaves> angles;
  // The cell fields, sized for the deck's grid (size_for).
  CplxCellArray strain1{0, 0}, strain3{0, 0}, stress{0, 0};
  PressureArrays pa{0, 0};
  void size_for(int nx, int ny) {
    strain1.size_for(nx, ny);
    strain3.size_for(nx, ny);
    stress.size_for(nx, ny);
    pa.size_for(nx, ny);
  }
};

// The first result of a finished case that is NaN or infinite, in the order
// the run computes them (average density, plane waves, the area change of
// solid 1, the strain and stress maps, the cell averages, the plate of the
// bonded test, the area change of solid 3, the pressure maps), named with
// where it comes from; nothing when
// every result is finite. A quality factor may be infinite (a lossless
// wave); its 1000/Q is then 0 and the check passes.
std::optional<std::string> first_non_finite(const InputDeck& d, const CaseResults& r);

}  // namespace rp
