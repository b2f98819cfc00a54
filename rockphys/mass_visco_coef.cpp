// Mass and viscous-coupling (friction) coefficients of the three-phase
// medium, cell by cell, with the detailed report of cell (1, 1).
#include <string>

#include "core/stop.hpp"
#include "rockphys/rockphys.hpp"

namespace rp {

namespace {

// Computes the inertia and friction coefficients of each grid cell and stores them in mc.
// mass_visco_coef takes the layer number from matnum and calls mass_cell, which derives fractions,
// mixture densities, tortuosities, mass coefficients, permeabilities and friction, each step using
// the ones before. The fractions are computed afresh from the deck and phiw, so no result of the
// elastic computation is needed. Cell (1, 1) is also reported piece by piece, and its friction
// report holds two tests that can stop the run.
constexpr const char* kStars = "************************** ";

void fraction_block(Out& con, const PhaseFractions& f, double phiw) {
  con.line("porosity (water proportion)  =" + edit_g(phiw, 10, 5));
  con.line("");
  con.line("bulk solid 1 fraction phi1 en mass_visco  =" + edit_g(f.phi1, 10, 5));
  con.line("bulk solid 3 fraction phi3   =" + edit_g(f.phi3, 10, 5));
  con.line("solid 1 matrix fraction s1 en mass_visco  =" + edit_g(f.s1, 10, 5));
  con.line("solid 3 matrix fraction s3   =" + edit_g(f.s3, 10, 5));
  con.line("");
}

// The shaley-sand model prints only the common block, because phase_fractions sets s3_prima and sw
// to zero there.
void report_fractions(Out& con, int key_model, const PhaseFractions& f, double phiw) {
  if (key_model != 0) {
    fraction_block(con, f, phiw);
    return;
  }
  con.rec("ice content s3_prima=", f.s3_prima);
  con.rec(" water saturation  Sw=", f.sw);
  con.rec(kStars);
  con.rec(kStars);
  con.rec();
  con.rec("  control (must be = 1) =  ", f.control);
  con.rec();
  con.rec(kStars);
  con.rec(kStars);
  fraction_block(con, f, phiw);
  con.rec();
  con.rec();
  con.rec(kStars);
  con.rec(kStars);
}

// One density write: a blank line, then label and value in E20.10.
void density_line(Out& con, const char* label, double x) {
  con.line("");
  con.line(std::string(" ") + label + edit_e(x, 20, 10));
}

void report_densities(Out& con, const InputDeck& d, int i, const MassCell& c) {
  con.rec();
  con.rec(" mass densities for each phase");
  density_line(con, " ro1(Kgr/m^3)     =", d.ro1(i));
  density_line(con, " ro2(Kgr/m^3)     =", d.ro2(i));
  density_line(con, " ro3(Kgr/m^3)     =", d.ro3(i));
  density_line(con, " ro(Kgr/m^3)      =", c.ro);
  density_line(con, " ro_prim(Kgr/m^3) =", c.ro_prim);
}

void report_mass(Out& con, const MassCell& c) {
  con.rec("mass coef.");
  con.rec("p11(Kgr/m^3) = ", c.p11);
  con.rec("p12(Kgr/m^3) = ", c.p12);
  con.rec("p13(Kgr/m^3) = ", c.p13);
  con.rec("p22(Kgr/m^3) = ", c.p22);
  con.rec("p23(Kgr/m^3) = ", c.p23);
  con.rec("p33(Kgr/m^3) = ", c.p33);
}

// capa_1 and capa_3 come from different formulas in the two models, hence the separate headings.
void report_permeabilities(Out& con, int key_model, const MassCell& c) {
  con.rec();
  if (key_model == 0) {
    con.rec("permeabilities for the permafrost model (m^2)");
    con.rec("capa_1=,", c.capa_1);
    con.rec("capa_3=,", c.capa_3);
    con.rec("capa=,", c.capa);
  } else {
    con.rec(" permeabilities for the shaley-sand model (m^2)");
    con.rec("capa_1 = ", c.capa_1);
    con.rec("capa_3 = ", c.capa_3);
    con.rec("capa   = ", c.capa);
  }
  con.rec("coef_b12, coef_b23 ", c.coef_b12, c.coef_b23);
}

// Friction report of cell (1, 1) with the two positivity tests.
void report_friction(Out& con, const InputDeck& d, int i, const MassCell& c) {
  // The value labelled f11 here is fsum, which holds b13 once; the one labelled b11 further down
  // is f11, which holds it twice.
  con.rec("f11      =", c.fsum);
  con.rec("f12      =", c.f12);
  con.rec("f22      =", c.f22);
  con.rec("control1 (must be  positive)  =", c.control1);
  // control1 is printed before the test, so it is visible if the run stops. Zero passes, as
  // happens in the permafrost model with eta and b13 both 0.
  if (c.control1 < 0.0) stop_run(kFriction1);
  con.rec("Coef. de friccion ");
  con.rec("coef_b13  ", d.coef_b13(i));
  con.rec("b11  = ", c.f11);
  con.rec("b12  = ", c.f12);
  con.rec("b22  = ", c.f22);
  con.rec("control2 (must be  positive)  =", c.control2);
  if (c.control2 < 0.0) stop_run(kFriction2);
  con.rec();
}

}  // namespace

void mass_cell(const InputDeck& d, int i, double phiw, MassCell& c) {
  phase_fractions(d.key_model, d.phi_a(i), d.s3(i), phiw, c.fr);
  const double phi1 = c.fr.phi1, phi3 = c.fr.phi3, s1 = c.fr.s1, s3 = c.fr.s3;
  const double ro1 = d.ro1(i), ro2 = d.ro2(i), ro3 = d.ro3(i);

  // Densities of solid 3 with fluid and of solid 1 with fluid.
  c.ro = (ro3 * phi3 + ro2 * phiw) / (phi3 + phiw);
  // Both mixture densities are weighted by volume. With ro3 = 900, ro2 = 1000, phi3 = 0.2 and phiw
  // = 0.1, ro is 280 / 0.3, about 933.
  c.ro_prim = (ro1 * phi1 + ro2 * phiw) / (phi1 + phiw);

  // Tortuosities; the two solids couple directly in the shaley-sand model only.
  c.tor1 = 1.0 + 0.5 * c.ro * phi1 / (ro2 * phiw);
  // Each tortuosity sets the mixture around one solid against the fluid mass ro2 * phiw, which
  // must be nonzero. Continuing the numbers above with phi1 = 0.7, tor1 = 1 + 326.7 / 100, about
  // 4.27.
  c.tor3 = 1.0 + 0.5 * c.ro_prim * phi3 / (ro2 * phiw);
  if (d.key_model == 0) {
    // A value of 1 cancels the (tor13 - 1) and (tor31 - 1) terms below, so neither solid adds its
    // mass to the coefficients of the other.
    c.tor13 = 1.0;
    c.tor31 = 1.0;
  } else {
    c.tor13 = 1.0 + 0.5 * c.ro_prim * phi3 / (phi1 * ro1);
    c.tor31 = 1.0 + 0.5 * c.ro * phi1 / (phi3 * ro3);
  }
  const double tor1 = c.tor1, tor3 = c.tor3, tor13 = c.tor13, tor31 = c.tor31;

  // Since s1 + s3 = 1, the tortuosities cancel in p11 + 2 * p13 + p33, which leaves the bulk
  // density ro1 * phi1 + ro2 * phiw + ro3 * phi3. This is a handy check after any change to these
  // formulas.
  c.p11 = ro2 * phiw * (tor3 * (s1 * s1) + 1.0 + tor1 * (s3 * s3) - 2.0 * s3 - s1 * s1) +
          tor13 * ro1 * phi1 + (tor31 - 1.0) * ro3 * phi3;
  // In the same way p12 + p23 adds up to ro2.
  c.p12 = ro2 * ((1.0 - tor1) * s3 + tor3 * s1);
  c.p13 = ro2 * phiw * (1.0 - tor3 * (s1 * s1) - tor1 * (s3 * s3) - s1 * s3) +
          (1.0 - tor13) * ro1 * phi1 + (1.0 - tor31) * ro3 * phi3;
  c.p22 = (tor1 + tor3 - 1.0) * ro2 / phiw;
  c.p23 = ro2 * (tor1 * s3 + (1.0 - tor3) * s1);
  c.p33 = ro2 * phiw * (tor3 * (s1 * s1) + 1.0 + tor1 * (s3 * s3) - 2.0 * s1 - s3 * s3) +
          tor31 * ro3 * phi3 + (tor13 - 1.0) * ro1 * phi1;

  // Permeabilities of the two pore systems and the fluid-solid friction.
  const double eta = d.eta(i);
  if (d.key_model == 0) {
    // p is the pore space phi_a, so capa_1 is capa_1_0 times the cube of the water saturation:
    // phiw = 0.1 in a pore space of 0.3 leaves 1/27 of it. The division by phi3 is valid because
    // phase_fractions stops when there is no ice.
    const double p = 1.0 - phi1;
    const double r = (1.0 - phi1) / phi3;
    const double q = phiw / phi1;
    c.capa_1 = d.capa_1_0(i) * (phiw * phiw * phiw) / (p * p * p);
    c.capa_3 = d.capa_3_0(i) * (r * r) * (q * q * q);
    // Product over sum, so capa is below the smaller of the two; the friction terms use capa_1 and
    // capa_3 separately.
    c.capa = c.capa_3 * c.capa_1 / (c.capa_3 + c.capa_1);
    c.coef_b12 = eta * (phiw * phiw) / c.capa_1;
    c.coef_b23 = eta * (phiw * phiw) / c.capa_3;
  } else {
    const double r1 = d.rs1(i), r3 = d.rs3(i);
    c.capa_1 = 2.0 * (r1 * r1) / (9.0 * phi1);
    c.capa_3 = 2.0 * (r3 * r3) / (9.0 * phi3);
    c.capa = c.capa_3 * c.capa_1 / (c.capa_3 + c.capa_1);
    // Friction comes straight from the radii here, so a change to capa_1 or capa_3 in this branch
    // would not reach it.
    c.coef_b12 = 45.0 * eta * (1.0 - phiw) * phi1 / ((r1 * r1) * phiw);
    c.coef_b23 = 45.0 * eta * (1.0 - phiw) * phi3 / ((r3 * r3) * phiw);
  }

  // Friction coefficients; b13 enters f11 twice.
  const double b12 = c.coef_b12, b23 = c.coef_b23, b13 = d.coef_b13(i);
  // Cross weights: b23 goes with s1 and b12 with s3, as in f12.
  c.fsum = s1 * s1 * b23 + b13 + s3 * s3 * b12;
  c.f11 = b13 + c.fsum;
  c.f22 = (b23 + b12) / (phiw * phiw);
  c.f12 = (b12 * s3 - b23 * s1) / phiw;
  // With s1 + s3 = 1 this is (b12 * b23 + b13 * (b12 + b23)) / phiw^2, so nonnegative b values
  // cannot make it negative except by rounding.
  c.control1 = c.f22 * c.fsum - c.f12 * c.f12;
  // Exceeds control1 by b13 * f22.
  c.control2 = c.f11 * c.f22 - c.f12 * c.f12;
}

void mass_visco_coef(Out& con, const InputDeck& deck, const IntCellArray& matnum,
                     const CellArray& phiw, MaterialCoefficients& mc, PhaseFractions& last) {
  con.rec("enters  mass_visco_coef  key_model ", deck.key_model);
  MassCell c;
  for (int j = 1; j <= deck.nx; ++j) {
    for (int k = 1; k <= deck.ny; ++k) {
      const int i = matnum(j, k);
      const double phi = phiw(j, k);
      const bool first = (j == 1 && k == 1);
      mass_cell(deck, i, phi, c);
      // Overwritten for each cell, so the loop order decides which one the caller gets; an empty
      // grid leaves it untouched.
      last = c.fr;

      if (first) report_fractions(con, deck.key_model, c.fr, phi);
      // Runs for every cell, after the report of the first, so the printed fractions show what
      // failed.
      check_control(c.fr.control);
      if (first) report_densities(con, deck, i, c);

      store_mass(mc, j, k, c);
      if (first) {
        report_mass(con, c);
        report_permeabilities(con, deck.key_model, c);
      }

      store_friction(mc, j, k, c);
      // The friction signs are tested inside this report, hence for cell (1, 1) only and after its
      // values are stored.
      if (first) report_friction(con, deck, i, c);
    }
  }
}

}  // namespace rp
