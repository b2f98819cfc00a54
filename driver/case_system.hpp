// The linear system of one case, built as a run builds it. The run's stages
// that set up the system are exported here, so that benchmarks and tests that
// time or inspect the solver assemble a deck's system with the run's own code
// instead of replaying its sequence.
#pragma once

#include <memory>

#include "core/readers.hpp"
#include "core/records.hpp"
#include "driver/input.hpp"
#include "driver/run_driver.hpp"
#include "fem/fem.hpp"
#include "rockphys/rockphys.hpp"

namespace rp {

// The case's water porosity in both layers and the field of the sample
// (uniform, or the program's map file map).
void case_porosity(const ProgramConfig& cfg, InputDeck& d, MapFile& map, CellArray& phiw);

// The compressibility test's system: inertia switched off, then the global
// system of unknowns(nx, ny, test) unknowns ((6 nx + 5) ny + 5 nx + 4 in the
// specified test), with xnod numbered for the test; returns that number.
// With a plan, through it (global_sist_planned: the same system).
int case_assembly(const InputDeck& d, double omega, const XNod& xnod, MaterialCoefficients& mc,
                  YaleMatrix& a, cplx* rhs, TestKind test = TestKind::specified,
                  AssemblyPlan* plan = nullptr);

// Angular frequency of the deck's frequency.
inline double case_omega(const InputDeck& d) { return d.freq * 6.283185307179586; }

// Everything a case's system is built from, and the system; the arrays
// sized for the grid of the deck by size_case.
struct CaseSystem {
  InputDeck deck;
  IntCellArray matnum{0, 0};
  CellArray phiw{0, 0};
  MaterialCoefficients mc{0, 0};
  PhaseFractions last;
  XNod xnod{0, 0};
  YaleMatrix a{0};
  Vec1<cplx> rhs{0};
};

// Room in every array of s for exactly the grid of s.deck.
void size_case(CaseSystem& s);

// Reads the deck and builds the system of its case as a run of program cfg
// does (the map file, when the deck asks for one, from folder map_dir);
// console records go to con. Stops as a run stops.
void assemble_case(const ProgramConfig& cfg, LineReader& deck, Out& con, CaseSystem& s,
                   TestKind test = TestKind::specified, const std::string& map_dir = ".");

}  // namespace rp
