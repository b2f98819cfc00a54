// Values of an element read from the solution z of the compressibility test
// through the connectivity table: displacements, strains and divergences of
// element e (e = (k - 1) * nx + j) of a grid with cell side h.
#pragma once

#include "core/types.hpp"
#include "fem/numbering.hpp"

namespace rp {

// Solution value of local unknown l of element e.
inline cplx local_value(const cplx* z, const XNod& xnod, int e, int l) { return z[xnod(e, l)]; }

// Vertical displacement of solid 1 and of solid 3 at the top-right vertex.
cplx solid1_top_right_uy(const cplx* z, const XNod& xnod, int e);
cplx solid3_top_right_uy(const cplx* z, const XNod& xnod, int e);

// Vertical strain of solid 1 and of solid 3: the vertical displacements of
// the top vertices minus those of the bottom vertices, over 2h.
cplx solid1_vertical_strain(const cplx* z, const XNod& xnod, int e, double h);
cplx solid3_vertical_strain(const cplx* z, const XNod& xnod, int e, double h);

// Divergence of the fluid flux, (right - left + top - bottom) / h.
cplx fluid_flux_divergence(const cplx* z, const XNod& xnod, int e, double h);

// Divergences of both solid displacements and of the fluid flux, each summed
// term by term in local-unknown order (the pressure is built from these; the
// fluid term rounds differently from fluid_flux_divergence).
struct ElementDivergences {
  cplx solid1, solid3, fluid;
};
ElementDivergences element_divergences(const cplx* z, const XNod& xnod, int e, double h);

// The same on a rectangle hx wide and hy high.
cplx solid1_vertical_strain(const cplx* z, const XNod& xnod, int e, double hx, double hy);
cplx solid3_vertical_strain(const cplx* z, const XNod& xnod, int e, double hx, double hy);
cplx fluid_flux_divergence(const cplx* z, const XNod& xnod, int e, double hx, double hy);
ElementDivergences element_divergences(const cplx* z, const XNod& xnod, int e, double hx,
                                       double hy);

}  // namespace rp
