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

// The plate's modulus -(1 Pa) H / ubar from u.ubar, and what follows.
void plate_from_ubar(const InputDeck& deck, double rob_med, UpscaleResults& u) {
  Estimate& e = u.plate;
  e.modulus = neg_recip(u.ubar / deck.domain_size);
  derive_from(rob_med, e);
}

// Backward differences of the pressure between cells of side h at the
// interior cells, and the modulus of the gradient.
void pressure_differences(int nx, int ny, double h, PressureArrays& pa) {
  for (int k = 2; k <= ny - 1; ++k) {
    for (int j = 2; j <= nx - 1; ++j) {
      pa.derx_pres(j, k) = (pa.pres(j, k) - pa.pres(j - 1, k)) / h;
      pa.dery_pres(j, k) = (pa.pres(j, k) - pa.pres(j, k - 1)) / h;
      pa.grad_pres_mod(j, k) =
          std::sqrt(std::norm(pa.derx_pres(j, k)) + std::norm(pa.dery_pres(j, k)));
    }
  }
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
  plate_from_ubar(deck, rob_med, u);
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
    }
  }
  pressure_differences(nx, ny, h, pa);
}

void upscale(const InputDeck& deck, const XNod& xnod, const cplx* z, const MaterialCoefficients& mc,
             double rob_med, double s1, double s3, TestKind test, UpscaleResults& u,
             CplxCellArray& strain1, CplxCellArray& strain3, CplxCellArray& stress,
             PressureArrays& pa) {
  volume_change_estimate(deck, xnod, z, rob_med, s1, s3, u);
  cell_strains_and_stress(deck, xnod, z, mc, strain1, strain3, stress, u);
  averages_estimate(deck, rob_med, u);
  if (yields(test, EstimateKind::plate)) plate_estimate(deck, xnod, z, rob_med, u);
  second_volume_estimate(u);
  pressure_field(deck, xnod, z, mc, pa);
}

void upscale_graded(const InputDeck& deck, const GradedGrid& g, const XNod& xnod, const cplx* z,
                    const MaterialCoefficients& mc_sub, double rob_med, double s1, double s3,
                    TestKind test, UpscaleResults& u, CplxCellArray& strain1,
                    CplxCellArray& strain3, CplxCellArray& stress, PressureArrays& pa) {
  const int nx = deck.nx, ny = deck.ny;
  const int snx = g.sub_nx(), sny = g.sub_ny();
  const double h = deck.h;
  const CellSides& sd = g.sides;

  // Area changes of the top: every top piece's width times the vertical
  // displacement at its top-right vertex.
  u.deltavol1 = cplx(0.0, 0.0);
  u.deltavol3 = cplx(0.0, 0.0);
  for (int j = 1; j <= snx; ++j) {
    const int e = (sny - 1) * snx + j;
    u.deltavol1 = u.deltavol1 + sd.hx(j) * solid1_top_right_uy(z, xnod, e);
    u.deltavol3 = u.deltavol3 + sd.hx(j) * solid3_top_right_uy(z, xnod, e);
  }
  u.s1 = s1;
  u.s3 = s3;
  u.deltavol = s1 * u.deltavol1 + s3 * u.deltavol3;
  u.area = (static_cast<double>(nx) * deck.domain_size) * h;
  u.area1.modulus = neg_recip(u.deltavol1 / u.area);
  derive_from(rob_med, u.area1);

  // Cell fields: area-weighted averages of the sub-cells' over each cell.
  const double cell_area = h * h;
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      cplx e1(0.0, 0.0), e3(0.0, 0.0), st(0.0, 0.0), pr(0.0, 0.0);
      for (int kk = g.y.start[static_cast<std::size_t>(k)];
           kk < g.y.start[static_cast<std::size_t>(k) + 1]; ++kk) {
        for (int jj = g.x.start[static_cast<std::size_t>(j)];
             jj < g.x.start[static_cast<std::size_t>(j) + 1]; ++jj) {
          const int e = (kk - 1) * snx + jj;
          const double hx = sd.hx(jj), hy = sd.hy(kk), w = hx * hy;
          const cplx a1 = solid1_vertical_strain(z, xnod, e, hx, hy);
          const cplx a3 = solid3_vertical_strain(z, xnod, e, hx, hy);
          const cplx wd = fluid_flux_divergence(z, xnod, e, hx, hy);
          const cplx sg = (2 * mc_sub.mu1(jj, kk) + mc_sub.lambda1(jj, kk)) * a1 +
                          mc_sub.d3(jj, kk) * wd + mc_sub.mu13(jj, kk) * a3;
          const ElementDivergences div = element_divergences(z, xnod, e, hx, hy);
          const cplx p = -(mc_sub.b1(jj, kk) * div.solid1 + mc_sub.b2(jj, kk) * div.solid3 +
                           mc_sub.m(jj, kk) * div.fluid);
          e1 = e1 + w * a1;
          e3 = e3 + w * a3;
          st = st + w * sg;
          pr = pr + w * p;
        }
      }
      strain1(j, k) = e1 / cell_area;
      strain3(j, k) = e3 / cell_area;
      stress(j, k) = st / cell_area;
      pa.pres(j, k) = pr / cell_area;
    }
  }
  u.av_strain = cplx(0.0, 0.0);
  u.av_stress = cplx(0.0, 0.0);
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      u.av_strain = u.av_strain + strain1(j, k);
      u.av_stress = u.av_stress + stress(j, k);
    }
  }
  averages_estimate(deck, rob_med, u);

  if (yields(test, EstimateKind::plate)) {
    // The plate's mean displacement: the trapezoid rule over the top pieces.
    const int top = (sny - 1) * snx;
    cplx sum(0.0, 0.0);
    for (int j = 1; j <= snx; ++j)
      sum = sum + (sd.hx(j) / 2.0) * (local_value(z, xnod, top + j, local::u1y_tl) +
                                      local_value(z, xnod, top + j, local::u1y_tr));
    u.ubar = sum / (static_cast<double>(nx) * h);
    plate_from_ubar(deck, rob_med, u);
  }
  second_volume_estimate(u);
  pressure_differences(nx, ny, h, pa);
}

}  // namespace rp
