#include "driver/upscaling.hpp"

#include <cmath>

#include "core/complex_ops.hpp"
#include "fem/solution.hpp"

namespace rp {

namespace {

// Vertical displacement of one solid at the top-right vertex of element e.
using TopRightUy = cplx (*)(const cplx* z, const XNod& xnod, int e);

// Sum over the top-row cells, j ascending from 0, of h times the vertical
// displacement at the cell's top-right vertex.
cplx top_row_sum(const cplx* z, const XNod& xnod, int nx, int ny, double h, TopRightUy uy) {
  cplx sum(0.0, 0.0);
  for (int j = 1; j <= nx; ++j) {
    const int e = (ny - 1) * nx + j;
    sum = sum + h * uy(z, xnod, e);
  }
  return sum;
}

// -(1/q): scaled reciprocal, both parts negated.
inline cplx neg_recip(cplx q) {
  const cplx r = crecip(q);
  return {-r.real(), -r.imag()};
}

// One record of the "(g15.5,2x,g15.5)" layout.
void g15_pair(Out& o, double a, double b) {
  o.line(edit_g(a, 15, 5) + "  " + edit_g(b, 15, 5));
}

}  // namespace

void derive_from(double rob_med, Estimate& e) {
  e.q_fe = e.modulus.real() / e.modulus.imag();
  e.atten_fe = 1000.0 / e.q_fe;
  const cplx v = std::sqrt(cdiv(e.modulus, cplx(rob_med, 0.0)));
  e.vp_fe = 1.0 / crecip(v).real();
}

void volume_change_estimate(Out& con, const InputDeck& deck, const XNod& xnod, const cplx* z,
                            double rob_med, const PhaseFractions& last, UpscaleResults& u) {
  const int nx = deck.nx, ny = deck.ny;
  const double h = deck.h;
  con.rec(" h ", h);

  // Area change of the top boundary: the vertical displacements of solid 1
  // and of solid 3 at the top-right vertex of every top-row cell.
  u.deltavol1 = top_row_sum(z, xnod, nx, ny, h, solid1_top_right_uy);
  con.rec();
  con.rec("deltavol1=", u.deltavol1);
  con.rec();

  u.deltavol3 = top_row_sum(z, xnod, nx, ny, h, solid3_top_right_uy);
  con.rec();
  con.rec("deltavol3=", u.deltavol3);
  con.rec();
  con.rec("s1, s3 ", last.s1, last.s3);
  con.rec();

  u.deltavol = last.s1 * u.deltavol1 + last.s3 * u.deltavol3;
  con.rec();
  con.rec("deltavol=", u.deltavol);

  // Unit load over the volumetric strain of the sample.
  u.area = (static_cast<double>(nx) * deck.domain_size) * h;
  const cplx q = u.deltavol1 / u.area;
  Estimate& e = u.area1;
  e.modulus = neg_recip(q);
  derive_from(rob_med, e);

  con.rec("from deltavol1 Velocity(m/s) FE = ", e.vp_fe);
  con.rec("from deltavol1 1000/Q FE        = ", e.atten_fe);
  con.rec("from deltavol1  Q FE            = ", e.q_fe);
  con.rec("from deltavol1 Re(p33) FE mstar      = ", e.modulus.real());
  con.rec("from deltavol1 Im(p33) FE mstar      = ", e.modulus.imag());
  con.rec();
}

void cell_strains_and_stress(RunFiles& files, const InputDeck& deck, const XNod& xnod,
                             const cplx* z, const MaterialCoefficients& mc, CplxCellArray& strain1,
                             CplxCellArray& strain3, CplxCellArray& stress, UpscaleResults& u) {
  const int nx = deck.nx, ny = deck.ny;
  const double h = deck.h;
  u.av_strain = cplx(0.0, 0.0);
  u.av_stress = cplx(0.0, 0.0);
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const int e = (k - 1) * nx + j;
      strain1(j, k) = solid1_vertical_strain(z, xnod, e, h);
      strain3(j, k) = solid3_vertical_strain(z, xnod, e, h);
      const cplx wd = fluid_flux_divergence(z, xnod, e, h);
      stress(j, k) = (2 * mc.mu1(j, k) + mc.lambda1(j, k)) * strain1(j, k) + mc.d3(j, k) * wd +
                     mc.mu13(j, k) * strain3(j, k);

      files.strain1_re.rec(j, k, strain1(j, k).real());
      files.strain1_im.rec(j, k, strain1(j, k).imag());
      files.strain3_re.rec(j, k, strain3(j, k).real());
      files.strain3_im.rec(j, k, strain3(j, k).imag());
      files.stress_re.rec(j, k, stress(j, k).real());
      files.stress_im.rec(j, k, stress(j, k).imag());

      u.av_strain = u.av_strain + strain1(j, k);
      u.av_stress = u.av_stress + stress(j, k);
    }
  }
}

void averages_estimate(Out& con, const InputDeck& deck, double rob_med, UpscaleResults& u) {
  const double h = deck.h;
  const double area = (static_cast<double>(deck.nx) * (h * h)) * static_cast<double>(deck.ny);
  u.av_strain = u.av_strain / area;
  u.av_stress = u.av_stress / area;
  con.rec(" av_strain ", u.av_strain);
  con.rec();
  con.rec(" av_stress ", u.av_stress);

  Estimate& e = u.averages;
  e.modulus = cdiv(u.av_stress, u.av_strain);
  derive_from(rob_med, e);

  con.rec(" ****************************************");
  con.rec();
  con.rec("using averages  Velocity(m/s) FE = ", e.vp_fe);
  con.rec("using averages 1000/Q FE         = ", e.atten_fe);
  con.rec("using averages Q FE              = ", e.q_fe);
  con.rec("using averages Re(c33) FE        = ", e.modulus.real());
  con.rec("using averages Im(c33) FE        = ", e.modulus.imag());
  con.rec();
  con.rec(" ****************************************");
}

void write_result_records(RunFiles& files, double phi_case, double freq,
                          const PlaneWaveResults& pw, const UpscaleResults& u) {
  files.vp_anal.rec(phi_case, pw.vp1);
  g15_pair(files.vp_eq, phi_case, u.averages.vp_fe);
  g15_pair(files.q_eq, phi_case, u.averages.atten_fe);
  g15_pair(files.q_anal, freq, pw.inv_qp1);
}

void second_volume_estimate(UpscaleResults& u) {
  const cplx q3 = u.deltavol3 / u.area;
  u.mstar3 = neg_recip(q3);
  u.q3_fe = u.mstar3.real() / u.mstar3.imag();
}

cplx mean_top_displacement(const XNod& xnod, const cplx* z, int nx, int ny, double h) {
  // Top vertex i (1..nx) is the top-left vertex of top-row cell i; vertex
  // nx + 1 the top-right vertex of the last one.
  const int top = (ny - 1) * nx;
  cplx sum = (h / 2.0) * local_value(z, xnod, top + 1, local::u1y_tl);
  for (int i = 2; i <= nx; ++i) sum = sum + h * local_value(z, xnod, top + i, local::u1y_tl);
  sum = sum + (h / 2.0) * local_value(z, xnod, top + nx, local::u1y_tr);
  return sum / (static_cast<double>(nx) * h);
}

void plate_estimate(Out& con, const InputDeck& deck, const XNod& xnod, const cplx* z,
                    double rob_med, UpscaleResults& u) {
  u.ubar = mean_top_displacement(xnod, z, deck.nx, deck.ny, deck.h);
  Estimate& e = u.plate;
  e.modulus = neg_recip(u.ubar / deck.domain_size);
  derive_from(rob_med, e);

  con.rec();
  con.rec("bonded plate: mean top displacement ubar = ", u.ubar);
  con.rec("bonded plate Velocity(m/s) FE   = ", e.vp_fe);
  con.rec("bonded plate 1000/Q FE          = ", e.atten_fe);
  con.rec("bonded plate Q FE               = ", e.q_fe);
  con.rec("bonded plate Re(M) FE           = ", e.modulus.real());
  con.rec("bonded plate Im(M) FE           = ", e.modulus.imag());
  con.rec();
}

void pressure_maps(RunFiles& files, const InputDeck& deck, const XNod& xnod, const cplx* z,
                   const MaterialCoefficients& mc, PressureArrays& pa) {
  const int nx = deck.nx, ny = deck.ny;
  const double h = deck.h;
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const int e = (k - 1) * nx + j;
      const ElementDivergences div = element_divergences(z, xnod, e, h);
      pa.pres(j, k) =
          -(mc.b1(j, k) * div.solid1 + mc.b2(j, k) * div.solid3 + mc.m(j, k) * div.fluid);
      files.pres.rec(j, k, std::abs(pa.pres(j, k)));

      // Backward differences at interior cells; the neighbours were computed
      // earlier in this loop.
      if (j >= 2 && j <= nx - 1 && k >= 2 && k <= ny - 1) {
        pa.derx_pres(j, k) = (pa.pres(j, k) - pa.pres(j - 1, k)) / h;
        pa.dery_pres(j, k) = (pa.pres(j, k) - pa.pres(j, k - 1)) / h;
        pa.grad_pres_mod(j, k) =
            std::sqrt(std::norm(pa.derx_pres(j, k)) + std::norm(pa.dery_pres(j, k)));
        files.grad_pres.rec(j - 1, k - 1, pa.grad_pres_mod(j, k));
      }
    }
  }
}

void auxiliary_records(RunFiles& files, double freq_sweep, const UpscaleResults& u) {
  g15_pair(files.fort54, freq_sweep, u.q3_fe);
  files.fort18.rec(freq_sweep, u.mstar3);
}

}  // namespace rp
