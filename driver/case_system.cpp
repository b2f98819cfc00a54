/*
 * Builds the linear system of one case from a deck. assemble_case reads the deck, sizes the
 * arrays, then fills materials, porosity, coefficients and numbering before case_assembly forms
 * the matrix and right-hand side. Each stage reads what the earlier ones left in CaseSystem, so
 * their order is fixed.
 */
#include "driver/case_system.hpp"

namespace rp {

void case_porosity(const ProgramConfig& cfg, InputDeck& d, MapFile& map, CellArray& phiw) {
  // Overwrites the deck's own values in layers 1 and 2; a caller that still needs them passes a
  // copy.
  d.phi_layer(1) = cfg.case_phiw;
  d.phi_layer(2) = cfg.case_phiw;
  porosity(d.nx, d.ny, d.phi_layer, d.model, phiw, map);
}

int case_assembly(const InputDeck& d, double omega, const XNod& xnod, MaterialCoefficients& mc,
                  YaleMatrix& a, cplx* rhs, TestKind test, AssemblyPlan* plan) {
  zero_inertia(d.nx, d.ny, mc);
  if (plan)
    global_sist_planned(omega, d.nx, d.ny, d.h, xnod, mc, *plan, a, rhs, test);
  else
    global_sist(omega, d.nx, d.ny, d.h, xnod, mc, a, rhs, test);
  // Set from the test, since size_case sizes for the default one. The specified test on a 2 by 2
  // grid gives (6*2+5)*2 + 5*2 + 4 = 48.
  a.n = unknowns(d.nx, d.ny, test);
  return a.n;
}

void size_case(CaseSystem& s) {
  const int nx = s.deck.nx, ny = s.deck.ny;
  const int n = unknowns(nx, ny);
  s.matnum.size_for(nx, ny);
  s.phiw.size_for(nx, ny);
  s.mc.size_for(nx, ny);
  s.xnod.size_for(nx, ny);
  s.a.size_for(n);
  s.rhs.size_exactly(n);
}

void assemble_case(const ProgramConfig& cfg, LineReader& deck, Out& con, CaseSystem& s,
                   TestKind test, const std::string& map_dir) {
  Out matnum_file, matnum_gnu;
  matnum_file.capture();
  matnum_gnu.capture();
  readata(deck, con, s.deck);
  // Must follow readata, which supplies nx and ny.
  size_case(s);
  write_material_map(con, s.deck, s.matnum, matnum_file, matnum_gnu);
  MapFile map(cfg.map_reader, map_dir);
  case_porosity(cfg, s.deck, map, s.phiw);
  const double omega = case_omega(s.deck);
  e_modulus(con, s.deck, s.matnum, s.phiw, omega, s.mc);
  mass_visco_coef(con, s.deck, s.matnum, s.phiw, s.mc, s.last);
  global_numbering(s.deck.nx, s.deck.ny, s.xnod, test);
  case_assembly(s.deck, omega, s.xnod, s.mc, s.a, s.rhs.p(), test);
}

}  // namespace rp
