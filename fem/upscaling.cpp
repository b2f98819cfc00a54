// The estimates and fields of a solved case, each formula in the order written.
#include "fem/upscaling.hpp"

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

}  // namespace

void derive_from(double rob_med, Estimate& e) {
  e.q_fe = e.modulus.real() / e.modulus.imag();
  e.atten_fe = 1000.0 / e.q_fe;
  const cplx v = std::sqrt(cdiv(e.modulus, cplx(rob_med, 0.0)));
  e.vp_fe = 1.0 / crecip(v).real();
}

void volume_change_estimate(const InputDeck& deck, const XNod& xnod, const cplx* z, double rob_med,
                            double s1, double s3, UpscaleResults& u) {
  const int nx = deck.nx, ny = deck.ny;
  const double h = deck.h;
  // Area change of the top boundary: the vertical displacements of solid 1
  // and of solid 3 at the top-right vertex of every top-row cell.
  u.deltavol1 = top_row_sum(z, xnod, nx, ny, h, solid1_top_right_uy);
  u.deltavol3 = top_row_sum(z, xnod, nx, ny, h, solid3_top_right_uy);
  u.s1 = s1;
  u.s3 = s3;
  u.deltavol = s1 * u.deltavol1 + s3 * u.deltavol3;

  // Unit load over the volumetric strain of the sample.
  u.area = (static_cast<double>(nx) * deck.domain_size) * h;
  const cplx q = u.deltavol1 / u.area;
  Estimate& e = u.area1;
  e.modulus = neg_recip(q);
  derive_from(rob_med, e);
}

void cell_strains_and_stress(const InputDeck& deck, const XNod& xnod, const cplx* z,
                             const MaterialCoefficients& mc, CplxCellArray& strain1,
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
      u.av_strain = u.av_strain + strain1(j, k);
      u.av_stress = u.av_stress + stress(j, k);
    }
  }
}

void averages_estimate(const InputDeck& deck, double rob_med, UpscaleResults& u) {
  const double h = deck.h;
  const double area = (static_cast<double>(deck.nx) * (h * h)) * static_cast<double>(deck.ny);
  u.av_strain = u.av_strain / area;
  u.av_stress = u.av_stress / area;
  Estimate& e = u.averages;
  e.modulus = cdiv(u.av_stress, u.av_strain);
  derive_from(rob_med, e);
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

void plate_estimate(const InputDeck& deck, const XNod& xnod, const cplx* z, double rob_med,
                    UpscaleResults& u) {
  u.ubar = mean_top_displacement(xnod, z, deck.nx, deck.ny, deck.h);
  Estimate& e = u.plate;
  e.modulus = neg_recip(u.ubar / deck.domain_size);
  derive_from(rob_med, e);
}

void pressure_field(const InputDeck& deck, const XNod& xnod, const cplx* z,
                    const MaterialCoefficients& mc, PressureArrays& pa) {
  const int nx = deck.nx, ny = deck.ny;
  const double h = deck.h;
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const int e = (k - 1) * nx + j;
      const ElementDivergences div = element_divergences(z, xnod, e, h);
      pa.pres(j, k) =
          -(mc.b1(j, k) * div.solid1 + mc.b2(j, k) * div.solid3 + mc.m(j, k) * div.fluid);

      // Backward differences at interior cells; the neighbours were computed
      // earlier in this loop.
      if (j >= 2 && j <= nx - 1 && k >= 2 && k <= ny - 1) {
        pa.derx_pres(j, k) = (pa.pres(j, k) - pa.pres(j - 1, k)) / h;
        pa.dery_pres(j, k) = (pa.pres(j, k) - pa.pres(j, k - 1)) / h;
        pa.grad_pres_mod(j, k) =
            std::sqrt(std::norm(pa.derx_pres(j, k)) + std::norm(pa.dery_pres(j, k)));
      }
    }
  }
}

void upscale(const InputDeck& deck, const XNod& xnod, const cplx* z, const MaterialCoefficients& mc,
             double rob_med, double s1, double s3, TestKind test, UpscaleResults& u,
             CplxCellArray& strain1, CplxCellArray& strain3, CplxCellArray& stress,
             PressureArrays& pa) {
  volume_change_estimate(deck, xnod, z, rob_med, s1, s3, u);
  cell_strains_and_stress(deck, xnod, z, mc, strain1, strain3, stress, u);
  averages_estimate(deck, rob_med, u);
  if (test == TestKind::bonded) plate_estimate(deck, xnod, z, rob_med, u);
  second_volume_estimate(u);
  pressure_field(deck, xnod, z, mc, pa);
}

}  // namespace rp
