// Element values of the solution, each sum taken in the order written.
#include "fem/solution.hpp"

namespace rp {

using namespace local;

// Global numbers start at 1, so z is read from z[1] on and needs room for one entry more than
// there are unknowns.
cplx solid1_top_right_uy(const cplx* z, const XNod& xnod, int e) {
  return local_value(z, xnod, e, u1y_tr);
}

// In the top cell row of a test whose top shares u1y and u3y, both components have one global
// number, so this equals solid1_top_right_uy exactly.
cplx solid3_top_right_uy(const cplx* z, const XNod& xnod, int e) {
  return local_value(z, xnod, e, u3y_tr);
}

cplx solid1_vertical_strain(const cplx* z, const XNod& xnod, int e, double h) {
  auto Z = [&](int l) { return local_value(z, xnod, e, l); };
  // Mean of the strains along the right and left sides, hence 2h: with h = 2, rises of 2 and 4
  // give 6 / 4 = 1.5.
  return (Z(u1y_tr) - Z(u1y_br) + Z(u1y_tl) - Z(u1y_bl)) / (2 * h);
}

cplx solid3_vertical_strain(const cplx* z, const XNod& xnod, int e, double h) {
  auto Z = [&](int l) { return local_value(z, xnod, e, l); };
  return (Z(u3y_tr) - Z(u3y_br) + Z(u3y_tl) - Z(u3y_bl)) / (2 * h);
}

cplx fluid_flux_divergence(const cplx* z, const XNod& xnod, int e, double h) {
  auto Z = [&](int l) { return local_value(z, xnod, e, l); };
  // Each side carries a single flux value, so there is no pair to average and the divisor is h,
  // not 2h.
  return (Z(w_right) - Z(w_left) + Z(w_top) - Z(w_bottom)) / h;
}

ElementDivergences element_divergences(const cplx* z, const XNod& xnod, int e, double h) {
  auto Z = [&](int l) { return local_value(z, xnod, e, l); };
  ElementDivergences d;
  d.solid1 = (-Z(u1x_bl) + Z(u1x_br) + Z(u1x_tr) - Z(u1x_tl) - Z(u1y_bl) - Z(u1y_br) + Z(u1y_tr) +
              Z(u1y_tl)) /
             (2 * h);
  d.solid3 = (-Z(u3x_bl) + Z(u3x_br) + Z(u3x_tr) - Z(u3x_tl) - Z(u3y_bl) - Z(u3y_br) + Z(u3y_tr) +
              Z(u3y_tl)) /
             (2 * h);
  // Bottom is subtracted before top is added, the reverse of fluid_flux_divergence; swapping them
  // can change the last bits.
  d.fluid = (-Z(w_left) + Z(w_right) - Z(w_bottom) + Z(w_top)) / h;
  return d;
}

// The width has no part in a vertical strain, so hx stays unnamed and hy serves as h.
cplx solid1_vertical_strain(const cplx* z, const XNod& xnod, int e, double, double hy) {
  return solid1_vertical_strain(z, xnod, e, hy);
}

cplx solid3_vertical_strain(const cplx* z, const XNod& xnod, int e, double, double hy) {
  return solid3_vertical_strain(z, xnod, e, hy);
}

cplx fluid_flux_divergence(const cplx* z, const XNod& xnod, int e, double hx, double hy) {
  auto Z = [&](int l) { return local_value(z, xnod, e, l); };
  // Dividing before adding can round differently from the square version even when hx equals hy.
  return (Z(w_right) - Z(w_left)) / hx + (Z(w_top) - Z(w_bottom)) / hy;
}

ElementDivergences element_divergences(const cplx* z, const XNod& xnod, int e, double hx,
                                       double hy) {
  auto Z = [&](int l) { return local_value(z, xnod, e, l); };
  ElementDivergences d;
  d.solid1 = (-Z(u1x_bl) + Z(u1x_br) + Z(u1x_tr) - Z(u1x_tl)) / (2 * hx) +
             (-Z(u1y_bl) - Z(u1y_br) + Z(u1y_tr) + Z(u1y_tl)) / (2 * hy);
  d.solid3 = (-Z(u3x_bl) + Z(u3x_br) + Z(u3x_tr) - Z(u3x_tl)) / (2 * hx) +
             (-Z(u3y_bl) - Z(u3y_br) + Z(u3y_tr) + Z(u3y_tl)) / (2 * hy);
  d.fluid = fluid_flux_divergence(z, xnod, e, hx, hy);
  return d;
}

}  // namespace rp
