// Elastic coefficients of the three-phase medium, cell by cell, with the
// detailed report of cell (1, 1).
#include <cmath>
#include <string>

#include "core/stop.hpp"
#include "rockphys/rockphys.hpp"

namespace rp {

namespace {

// Turns the phase fractions of each grid cell into the coefficients of its stress-strain law and
// stores them in mc. e_modulus walks the grid, takes the layer number of the cell from matnum and
// calls elastic_cell, which works in a fixed order: fractions, frame moduli of the chosen model,
// phase averages, then shear and bulk coefficients. One ElasticCell is overwritten for each cell
// and also feeds the reports, which run for cell (1, 1) between the tests that can end the run.
// Moduli are in Pa and are divided by 1e9 only for printing.
constexpr const char* kStars = "************************** ";

// Frame moduli of the permafrost model: solid 1 frame stiffened by the ice
// content, ice frame from Kuster-Toksoz with empty-pore inclusions.
void frame_permafrost(const InputDeck& d, int i, ElasticCell& c) {
  const PhaseFractions& f = c.fr;
  double ak_a = 0, xmu_a = 0;
  // Solid 1 is the matrix here, and the whole pore space 1 - phi1 counts as air-filled inclusions.
  kt(d.ak_s1(i), d.xmu_s1(i), d.ak_air(i), d.xmu_air(i), 1.0 - f.phi1, ak_a, xmu_a);
  // The base is the share of the pore space filled by ice. With phi_a = 0.3 and phiw = 0.1, phi3
  // is 0.2 and 1 - phi1 is 0.3, so fice = (2/3)^3.8, about 0.21.
  const double fice = std::pow(f.phi3 / (1.0 - f.phi1), 3.8);
  // Linear blend: fice near 0 leaves 1.31e10 Pa, fice = 1 gives xmu_a.
  c.xmum1 = 1.31e10 + (xmu_a - 1.31e10) * fice;
  c.akm1 = 1.44e10;
  double ak_b = 0, xmu_b = 0;
  // The roles swap for the ice frame: solid 3 is the matrix and the volume phi1 of solid 1 counts
  // as empty. Scaling by fice below makes this frame fade out as the ice vanishes.
  kt(d.ak_s3(i), d.xmu_s3(i), d.ak_air(i), d.xmu_air(i), f.phi1, ak_b, xmu_b);
  c.akm3 = fice * ak_b;
  c.xmum3 = fice * xmu_b;
}

// Frame moduli of the shaley-sand model (Krief).
void frame_shaley(const InputDeck& d, int i, double phiw, ElasticCell& c) {
  const double s3 = c.fr.s3;
  // Equals 1 without water and falls as phiw grows: phiw = 0.2 gives 0.8^3.5, about 0.46.
  const double fkrief = std::pow(1.0 - phiw, 2.0 / (1.0 - phiw) + 1.0);
  c.akm1 = (1.0 - s3) * d.ak_s1(i) * fkrief;
  // Needs akm1 from the line above. The exponential is 1 at s3 = 0 or 1 and lowest at s3 = 0.5,
  // where it is exp(-0.5), about 0.61; an s3 outside 0..1 would give NaN.
  c.xmum1 = std::exp(-std::sqrt(s3 * (1.0 - s3))) * c.akm1 * d.xmu_s1(i) / d.ak_s1(i);
  c.akm3 = s3 * d.ak_s3(i) * fkrief;
  c.xmum3 = d.xmu_s3(i) * c.akm3 / d.ak_s3(i);
}

void fraction_block(Out& con, const ElasticCell& c, double phiw) {
  con.line("porosity (water proportion)  =" + edit_g(phiw, 10, 5));
  con.line("");
  con.line("bulk solid 1 fraction phi1 en e_mod   =" + edit_g(c.fr.phi1, 10, 5));
  con.line("bulk solid 3 fraction phi3   =" + edit_g(c.fr.phi3, 10, 5));
  con.line("solid 1 matrix fraction s1 en e_mod  =" + edit_g(c.fr.s1, 10, 5));
  con.line("solid 3 matrix fraction s3   =" + edit_g(c.fr.s3, 10, 5));
  con.line("");
}

// Report of the phase fractions (permafrost model), before the sum check.
void report_fractions(Out& con, const ElasticCell& c, int j, int k, double phiw) {
  con.rec("ice content s3_prima=", c.fr.s3_prima);
  con.rec("j,k, water saturation  Sw =", j, k, c.fr.sw);
  con.rec(kStars);
  con.rec(kStars);
  con.rec("for j, k  = ", j, k);
  con.rec("  control (must be = 1) =  ", c.fr.control);
  con.rec();
  con.rec(kStars);
  con.rec(kStars);
  fraction_block(con, c, phiw);
  con.rec();
  con.rec();
  con.rec(kStars);
  con.rec(kStars);
}

// First block: averages and bulk-type moduli.
void report_moduli(Out& con, const ElasticCell& c) {
  con.rec();
  con.rec("Moduli  as in eqs. (A.2),(A.5),(A.6),(A.7)");
  con.rec();
  con.rec("used in contitutive eqs. (4.6)--(4.8)");
  con.rec();
  con.rec("alfa1,alfa3 =", c.alfa1, c.alfa3);
  con.rec();
  con.rec();
  con.rec("Kav(GPa)    = ", c.kav / 1e9);
  con.rec("K1(GPa)     = ", c.k1 / 1e9);
  con.rec("K2(GPa)     = ", c.k2 / 1e9);
  con.rec("K3(GPa)     = ", c.k3 / 1e9);
  con.rec("C12(GPa)    = ", c.c12 / 1e9);
  con.rec("C13(GPa)    = ", c.c13 / 1e9);
  con.rec("C23(GPa)    = ", c.c23 / 1e9);
  con.rec();
  con.rec();
  con.rec(" rigidity modulus mu1,mu3,mu13,muav eqs.  (A.1)");
  con.rec("xmuav(GPa)  = ", c.xmuav / 1e9);
  con.rec();
  con.rec("mu1(GPa)    = ", c.mu1 / 1e9);
  con.rec("mu3(GPa)    = ", c.mu3 / 1e9);
  con.rec("mu13(GPA)   = ", c.mu13 / 1e9);
  con.rec();
  con.rec();
  con.rec("  Gassmann moduli  eqs. (A.7)");
  con.rec();
  con.rec("KG1(GPa)    = ", c.kg1 / 1e9);
  con.rec("KG3(GPa)    = ", c.kg3 / 1e9);
  // KG has no field in ElasticCell, so it is formed here; expanded, it is kg1 + kg3 + 2 * alfa1 *
  // alfa3 * kav.
  const double a13 = c.alfa1 + c.alfa3;
  con.rec("KG(GPa)     = ", (a13 * a13 * c.kav + c.akm1 + c.akm3) / 1e9);
}

// Second block: the coefficients of the constitutive law, 2D and 3D.
void report_law(Out& con, const ElasticCell& c, int j, int k) {
  con.rec(" element j,k = ", j, k);
  con.rec();
  con.rec();
  con.rec("Modulos elasticos notacion Quorvel et al. JASA 04");
  con.rec("(en Pa)");
  con.rec();
  con.rec("H1=K_{G1}(GPa)     = ", c.h1 / 1e9);
  con.rec("H3=K_{G3}(GPa)     = ", c.h3 / 1e9);
  con.rec("B1(GPa)            = ", c.b1 / 1e9);
  con.rec("B2(GPa)            = ", c.b2 / 1e9);
  con.rec("B3(GPa)            = ", c.b3 / 1e9);
  con.rec("M=k_av(Pa)        = ", c.kav / 1e9);
  con.rec("xlambda1(GPa) (2D) = ", c.lambda1 / 1e9);
  con.rec("xlambda3(GPa) (2D) = ", c.lambda3 / 1e9);
  con.rec("d3(GPa) (2D)       = ", c.d3 / 1e9);
  // The 3D values exist only in this report; lambda1, lambda3 and d3 in mc are the 2D ones.
  con.rec("xlambda1(GPa) (3D) = ", (c.h1 - 2.0 * c.mu1 / 3.0) / 1e9);
  con.rec("xlambda3(GPa) (3D) = ", (c.h3 - 2.0 * c.mu3 / 3.0) / 1e9);
  con.rec("d3(GPa) (3D)       = ", (c.b3 - c.mu13 / 3.0) / 1e9);
  con.rec("mu1(GPa)           = ", c.mu1 / 1e9);
  con.rec("mu3(GPa)           = ", c.mu3 / 1e9);
  con.rec("mu13(GPA)          = ", c.mu13 / 1e9);
  con.rec();
}

}  // namespace

void elastic_cell(const InputDeck& d, int i, double phiw, double omega, ElasticCell& c) {
  phase_fractions(d.key_model, d.phi_a(i), d.s3(i), phiw, c.fr);
  const double phi1 = c.fr.phi1, phi3 = c.fr.phi3, s1 = c.fr.s1, s3 = c.fr.s3;

  if (d.key_model == 0)
    frame_permafrost(d, i, c);
  else
    frame_shaley(d, i, phiw, c);

  // Averages over the three phases.
  const double ks1 = d.ak_s1(i), ks3 = d.ak_s3(i), mus1 = d.xmu_s1(i), mus3 = d.xmu_s3(i);
  // phi1 and phi3 must be nonzero from here on. In the shaley-sand model that needs s3 strictly
  // between 0 and 1 and phiw below 1.
  c.c1 = c.xmum1 / (phi1 * mus1);
  c.c3 = c.xmum3 / (phi3 * mus3);
  c.kav = 1.0 / ((phi1 / ks1) * (1.0 - c.akm1 / (phi1 * ks1)) + phiw / d.akf(i) +
                 (phi3 / ks3) * (1.0 - c.akm3 / (phi3 * ks3)));
  // The fluid viscosity is the only way the frequency enters; NaN eta gives 0.
  if (d.eta(i) > 0.0)
    c.xmuav = 1.0 / ((phi1 / mus1) * (1.0 - c.c1) + (phi3 / mus3) * (1.0 - c.c3) +
                     phiw / (d.eta(i) * 2.0 * omega));
  else
    c.xmuav = 0.0;

  // Shear coefficients.
  const double g1 = phi1 * (1.0 - c.c1);
  const double g3 = phi3 * (1.0 - c.c3);
  // When xmuav is 0, mu1 and mu3 reduce to the frame moduli and mu13 to 0. This is also the limit
  // of the viscous formula as eta goes to 0.
  c.mu1 = g1 * g1 * c.xmuav + c.xmum1;
  c.mu3 = g3 * g3 * c.xmuav + c.xmum3;
  c.mu13 = (1.0 - c.c3) * (1.0 - c.c1) * phi1 * phi3 * c.xmuav;

  // Bulk-type coefficients.
  const double kav = c.kav;
  c.alfa1 = s1 - c.akm1 / ks1;
  c.alfa3 = s3 - c.akm3 / ks3;
  c.kg1 = c.alfa1 * c.alfa1 * kav + c.akm1;
  c.kg3 = c.alfa3 * c.alfa3 * kav + c.akm3;
  const double s1p = s1 * phiw, s3p = s3 * phiw;
  // Same as kav * (alfa1 - s1 * phiw)^2 + akm1, written out; k3 follows the same pattern.
  c.k1 = c.kg1 - 2.0 * c.alfa1 * s1 * phiw * kav + s1p * s1p * kav;
  c.k3 = c.kg3 - 2.0 * c.alfa3 * s3 * phiw * kav + s3p * s3p * kav;
  c.k2 = phiw * phiw * kav;
  c.c12 = phiw * kav * (c.alfa1 - s1 * phiw);
  c.c23 = phiw * kav * (c.alfa3 - s3 * phiw);
  c.c13 = kav * (c.alfa1 - s1 * phiw) * (c.alfa3 - s3 * phiw);

  // Coefficients of the constitutive law.
  c.h1 = s1 * s1 * c.k2 + c.k1 + 2.0 * s1 * c.c12;
  // The phiw terms cancel, so h1 equals kg1 and h3 equals kg3 up to rounding.
  c.h3 = s3 * s3 * c.k2 + c.k3 + 2.0 * s3 * c.c23;
  // Reduces to alfa1 * kav, and b2 to alfa3 * kav. The division still requires phiw to be nonzero.
  c.b1 = (s1 * c.k2 + c.c12) / phiw;
  c.b2 = (s3 * c.k2 + c.c23) / phiw;
  // Reduces to alfa1 * alfa3 * kav.
  c.b3 = c.c12 * s3 + c.c13 + c.c23 * s1 + s1 * s3 * c.k2;
  // 2D form: lambda1 + 2 * mu1 is then h1 + mu1, which is what the strain energy test uses.
  c.lambda1 = c.h1 - c.mu1;
  c.lambda3 = c.h3 - c.mu3;
  c.d3 = c.b3 - 0.5 * c.mu13;
}

void e_modulus(Out& con, const InputDeck& deck, const IntCellArray& matnum, const CellArray& phiw,
               double omega, MaterialCoefficients& mc) {
  ElasticCell c;
  for (int j = 1; j <= deck.nx; ++j) {
    for (int k = 1; k <= deck.ny; ++k) {
      const int i = matnum(j, k);
      const double phi = phiw(j, k);
      const bool first = (j == 1 && k == 1);
      elastic_cell(deck, i, phi, omega, c);

      // Printed before check_control, so a failing sum is on record when the run stops.
      if (first && deck.key_model == 0) report_fractions(con, c, j, k, phi);
      check_control(c.fr.control);
      if (first && deck.key_model != 0) con.line(" output of  Krief s model  eqs. (A.8)-(A.9)");
      if (first) report_moduli(con, c);

      // A nonpositive lambda1 is only reported in cells other than (1, 1); cell (1, 1) prints the
      // message again after its report and stops.
      if (c.lambda1 <= 0.0) con.rec(" neg. lambda1 j,k   ", j, k, c.lambda1);
      if (first) {
        report_law(con, c, j, k);
        if (c.lambda1 <= 0.0) {
          con.rec(" neg. lambda1 j,k   ", j, k, c.lambda1);
          stop_run(kLambda1NotPositive);
        } else if (c.lambda3 <= 0.0) {
          // lambda3 is tested in cell (1, 1) only, and only once lambda1 has proved positive.
          stop_run(kLambda3NotPositive);
        }
      }

      mc.lambda1(j, k) = c.lambda1;
      mc.lambda3(j, k) = c.lambda3;
      mc.mu1(j, k) = c.mu1;
      mc.mu3(j, k) = c.mu3;
      mc.mu13(j, k) = c.mu13;
      mc.b1(j, k) = c.b1;
      mc.b2(j, k) = c.b2;
      mc.m(j, k) = c.kav;
      mc.d3(j, k) = c.d3;

      // The strain energy must be positive definite.
      const double dm = c.d3 + c.mu13;
      // Both 2 x 2 determinants must be strictly positive, in every cell. For the second, mu1 = 4
      // GPa and mu3 = 1 GPa with mu13 = 4 GPa give 4 - 0.25 * 16 = 0, which stops the run.
      if ((c.lambda3 + 2.0 * c.mu3) * (c.lambda1 + 2.0 * c.mu1) - dm * dm <= 0.0) {
        con.rec("j,k, strain energy not positive definite ", j, k);
        stop_run(kStrainEnergy1);
      } else if (c.mu1 * c.mu3 - 0.25 * (c.mu13 * c.mu13) <= 0.0) {
        con.rec(" j,k,strain energy not positive definite", j, k);
        stop_run(kStrainEnergy2);
      }
    }
  }
}

}  // namespace rp
