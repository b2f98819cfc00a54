// Element matrix and load of one cell of the compressibility test.
//
// Local unknowns (named in fem/numbering.hpp; kind = (r-1)/4, vertex or edge
// = (r-1)%4): 1-4 u1x, 5-8 u1y at vertices 1..4 (bottom-left, bottom-right,
// top-right, top-left); 9-12 fluid w on edges L, R, B, T; 13-16 u3x; 17-20 u3y.
//
// Every entry is an exact integral over the rectangular cell hx x hy, written
// in closed form: the integrals of a square scaled by the side ratios (hy/hx
// for x-derivatives times x-derivatives, hx/hy for y times y, 1 for mixed
// ones) and by the area hx*hy for the mass integrals. On a square the ratios
// are exactly 1, so every entry has the bits of the square's formula. An entry is assembled as
//   cplx(stiffness, 0) (+ or -) cplx(0, (omega * f) * M) - cplx(((omega * omega) * p) * M, 0)
// with complex additions and subtractions in this order, where M already
// carries its factor hx*hy: M = (hx * hy) / d for the integer denominator d of
// the mass integral. The imaginary unit is thus applied by building
// i*omega*f*M as a complex with zero real part and imaginary part (omega*f)*M.
#include "fem/fem.hpp"

namespace rp {
namespace {

enum Kind { kU1x = 0, kU1y = 1, kW = 2, kU3x = 3, kU3y = 4 };

// Signs of d(phi)/dx and d(phi)/dy at the vertices, and of the divergence of
// the edge functions L, R, B, T.
constexpr double kSx[4] = {-1.0, 1.0, 1.0, -1.0};
constexpr double kSy[4] = {-1.0, -1.0, 1.0, 1.0};
constexpr double kTau[4] = {-1.0, 1.0, -1.0, 1.0};

constexpr double kThird = 1.0 / 3.0;
constexpr double kSixth = 1.0 / 6.0;

// Integrals of dphi_i/dx dphi_j/dx and dphi_i/dy dphi_j/dy over the cell.
constexpr double kGxx[4][4] = {{kThird, -kThird, -kSixth, kSixth},
                               {-kThird, kThird, kSixth, -kSixth},
                               {-kSixth, kSixth, kThird, -kThird},
                               {kSixth, -kSixth, -kThird, kThird}};
constexpr double kGyy[4][4] = {{kThird, kSixth, -kSixth, -kThird},
                               {kSixth, kThird, -kThird, -kSixth},
                               {-kSixth, -kThird, kThird, kSixth},
                               {-kThird, -kSixth, kSixth, kThird}};

// Denominators of the mass integrals (h*h / d): vertex-vertex; edge-edge
// (0: orthogonal edge functions, no coupling); vertex-edge (the vertex lies on
// the edge: 6, otherwise 12).
constexpr double kDenV[4][4] = {{9.0, 18.0, 36.0, 18.0},
                                {18.0, 9.0, 18.0, 36.0},
                                {36.0, 18.0, 9.0, 18.0},
                                {18.0, 36.0, 18.0, 9.0}};
constexpr double kDenW[4][4] = {
    {3.0, 6.0, 0.0, 0.0}, {6.0, 3.0, 0.0, 0.0}, {0.0, 0.0, 3.0, 6.0}, {0.0, 0.0, 6.0, 3.0}};
constexpr double kDenVW[4][4] = {  // [vertex][edge L, R, B, T]
    {6.0, 12.0, 6.0, 12.0},
    {12.0, 6.0, 6.0, 12.0},
    {12.0, 6.0, 12.0, 6.0},
    {6.0, 12.0, 12.0, 6.0}};

// The cell's coefficients and the derived constants used by the entries.
struct CellCoef {
  double lambda1, lambda3, mu1, mu3, mu13, b1, b2, m, d3;
  double p11, p12, p13, p22, p23, p33, f11, f12, f22;
  double omega, h2;
  double rx, ry;  // hy / hx and hx / hy
};

// Integrals of dphi_a/dx dphi_b/dx and dphi_a/dy dphi_b/dy over the cell.
double gxx(int a, int b, const CellCoef& q) { return kGxx[a][b] * q.rx; }
double gyy(int a, int b, const CellCoef& q) { return kGyy[a][b] * q.ry; }

// Integral of div psi_a div psi_b over the cell over tau(a) tau(b): the area
// over the product of the lengths across which the two edge functions change
// (hx for L and R, hy for B and T).
double div_ratio(int a, int b, const CellCoef& q) {
  const bool xa = a < 2, xb = b < 2;
  if (xa && xb) return q.rx;
  if (!xa && !xb) return q.ry;
  return 1.0;
}

double mass(double den, double h2) { return den == 0.0 ? 0.0 : h2 / den; }

// stiffness + i*omega*f*M - omega^2*p*M
cplx plus_friction(double stiff, double omega, double f, double p, double mm) {
  const cplx iwfm(0.0, (omega * f) * mm);
  const cplx w2pm(((omega * omega) * p) * mm, 0.0);
  return cplx(stiff, 0.0) + iwfm - w2pm;
}

// stiffness - i*omega*f*M - omega^2*p*M
cplx minus_friction(double stiff, double omega, double f, double p, double mm) {
  const cplx iwfm(0.0, (omega * f) * mm);
  const cplx w2pm(((omega * omega) * p) * mm, 0.0);
  return cplx(stiff, 0.0) - iwfm - w2pm;
}

// Entry (r, c), r <= c, of the unconstrained element matrix: the bilinear form
// with the basis function of c as trial and that of r as test field.
cplx form(int r, int c, const CellCoef& q) {
  const int kr = (r - 1) / 4, kc = (c - 1) / 4;
  const int a = (r - 1) % 4, b = (c - 1) % 4;  // vertex or edge of r and of c
  const double w = q.omega;
  switch (kr * 5 + kc) {
    case kU1x * 5 + kU1x:
      return plus_friction((q.lambda1 + 2.0 * q.mu1) * gxx(a, b, q) + q.mu1 * gyy(a, b, q), w,
                           q.f11, q.p11, mass(kDenV[a][b], q.h2));
    case kU1x * 5 + kU1y:
      return cplx((q.lambda1 * (kSx[a] * kSy[b]) + q.mu1 * (kSy[a] * kSx[b])) / 4.0, 0.0);
    case kU1x * 5 + kW:  // x-component: only the L and R edge functions overlap u1x
      return minus_friction((q.b1 * ((kSx[a] * kTau[b]) * (b < 2 ? q.rx : 1.0))) / 2.0, w, q.f12,
                            q.p12, b < 2 ? mass(kDenVW[a][b], q.h2) : 0.0);
    case kU1x * 5 + kU3x:
      return minus_friction((q.d3 + q.mu13) * gxx(a, b, q) + (q.mu13 / 2.0) * gyy(a, b, q), w,
                            q.f11, q.p13, mass(kDenV[a][b], q.h2));
    case kU1x * 5 + kU3y:
      return cplx((q.d3 * (kSx[a] * kSy[b]) + (q.mu13 / 2.0) * (kSy[a] * kSx[b])) / 4.0, 0.0);
    case kU1y * 5 + kU1y:
      return plus_friction((q.lambda1 + 2.0 * q.mu1) * gyy(a, b, q) + q.mu1 * gxx(a, b, q), w,
                           q.f11, q.p11, mass(kDenV[a][b], q.h2));
    case kU1y * 5 + kW:  // y-component: only the B and T edge functions overlap u1y
      return minus_friction((q.b1 * ((kSy[a] * kTau[b]) * (b >= 2 ? q.ry : 1.0))) / 2.0, w, q.f12,
                            q.p12, b >= 2 ? mass(kDenVW[a][b], q.h2) : 0.0);
    case kU1y * 5 + kU3x:
      return cplx((q.d3 * (kSy[a] * kSx[b]) + (q.mu13 / 2.0) * (kSx[a] * kSy[b])) / 4.0, 0.0);
    case kU1y * 5 + kU3y:
      return minus_friction((q.d3 + q.mu13) * gyy(a, b, q) + (q.mu13 / 2.0) * gxx(a, b, q), w,
                            q.f11, q.p13, mass(kDenV[a][b], q.h2));
    case kW * 5 + kW:
      return plus_friction(q.m * ((kTau[a] * kTau[b]) * div_ratio(a, b, q)), w, q.f22, q.p22,
                           mass(kDenW[a][b], q.h2));
    case kW * 5 + kU3x:  // row edge a, column vertex b
      return plus_friction((q.b2 * ((kSx[b] * kTau[a]) * (a < 2 ? q.rx : 1.0))) / 2.0, w, q.f12,
                           q.p23, a < 2 ? mass(kDenVW[b][a], q.h2) : 0.0);
    case kW * 5 + kU3y:
      return plus_friction((q.b2 * ((kSy[b] * kTau[a]) * (a >= 2 ? q.ry : 1.0))) / 2.0, w, q.f12,
                           q.p23, a >= 2 ? mass(kDenVW[b][a], q.h2) : 0.0);
    case kU3x * 5 + kU3x:
      return plus_friction((q.lambda3 + 2.0 * q.mu3) * gxx(a, b, q) + q.mu3 * gyy(a, b, q), w,
                           q.f11, q.p33, mass(kDenV[a][b], q.h2));
    case kU3x * 5 + kU3y:
      return cplx((q.lambda3 * (kSx[a] * kSy[b]) + q.mu3 * (kSy[a] * kSx[b])) / 4.0, 0.0);
    case kU3y * 5 + kU3y:
      return plus_friction((q.lambda3 + 2.0 * q.mu3) * gyy(a, b, q) + q.mu3 * gxx(a, b, q), w,
                           q.f11, q.p33, mass(kDenV[a][b], q.h2));
    default: return cplx(0.0, 0.0);  // not reached for r <= c
  }
}

}  // namespace

void zero_inertia(int nx, int ny, MaterialCoefficients& mc) {
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      mc.p11(j, k) = 0.0;
      mc.p12(j, k) = 0.0;
      mc.p13(j, k) = 0.0;
      mc.p22(j, k) = 0.0;
      mc.p23(j, k) = 0.0;
      mc.p33(j, k) = 0.0;
    }
  }
}

void element_form(int j, int k, double omega, double hx, double hy, const MaterialCoefficients& mc,
                  LocalMatrix& a_loc) {
  const CellCoef q{mc.lambda1(j, k), mc.lambda3(j, k), mc.mu1(j, k), mc.mu3(j, k), mc.mu13(j, k),
                   mc.b1(j, k),      mc.b2(j, k),      mc.m(j, k),   mc.d3(j, k),  mc.p11(j, k),
                   mc.p12(j, k),     mc.p13(j, k),     mc.p22(j, k), mc.p23(j, k), mc.p33(j, k),
                   mc.f11(j, k),     mc.f12(j, k),     mc.f22(j, k), omega,        hx * hy,
                   hy / hx,          hx / hy};
  for (int r = 1; r <= kLocal; ++r) {
    for (int c = 1; c < r; ++c) a_loc(r, c) = a_loc(c, r);
    for (int c = r; c <= kLocal; ++c) a_loc(r, c) = form(r, c, q);
  }
}

void local_sys(int j, int k, int nx, int ny, double omega, double h, const MaterialCoefficients& mc,
               LocalMatrix& a_loc, LocalVector& rhs_loc, TestKind test) {
  local_sys(j, k, nx, ny, omega, h, h, mc, a_loc, rhs_loc, test);
}

void local_sys(int j, int k, int nx, int ny, double omega, double hx, double hy,
               const MaterialCoefficients& mc, LocalMatrix& a_loc, LocalVector& rhs_loc,
               TestKind test) {
  const CellCoef q{mc.lambda1(j, k), mc.lambda3(j, k), mc.mu1(j, k), mc.mu3(j, k), mc.mu13(j, k),
                   mc.b1(j, k),      mc.b2(j, k),      mc.m(j, k),   mc.d3(j, k),  mc.p11(j, k),
                   mc.p12(j, k),     mc.p13(j, k),     mc.p22(j, k), mc.p23(j, k), mc.p33(j, k),
                   mc.f11(j, k),     mc.f12(j, k),     mc.f22(j, k), omega,        hx * hy,
                   hy / hx,          hx / hy};

  // Unknowns held at zero on the sides: no normal displacement of either
  // solid on the left, right and bottom (in the load tests), no fluid flow
  // through any side.
  using namespace local;
  bool fixed[kLocal + 1] = {};
  fixed[w_left] = j == 1;
  fixed[w_right] = j == nx;
  fixed[w_bottom] = k == 1;
  fixed[w_top] = k == ny;
  if (test_info(test).rollers) {
    for (int l : {u1x_bl, u1x_tl, u3x_bl, u3x_tl}) fixed[l] = fixed[l] || j == 1;
    for (int l : {u1x_br, u1x_tr, u3x_br, u3x_tr}) fixed[l] = fixed[l] || j == nx;
    for (int l : {u1y_bl, u1y_br, u3y_bl, u3y_br}) fixed[l] = fixed[l] || k == 1;
  }

  // Row by row: a fixed row keeps only its regular diagonal; a free row copies
  // its lower part from the rows above (zero in the columns of fixed rows) and
  // computes the rest. Side-cell matrices are therefore not symmetric.
  for (int r = 1; r <= kLocal; ++r) {
    if (fixed[r]) {
      for (int c = 1; c <= kLocal; ++c) a_loc(r, c) = cplx(0.0, 0.0);
      a_loc(r, r) = form(r, r, q);
    } else {
      for (int c = 1; c < r; ++c) a_loc(r, c) = a_loc(c, r);
      for (int c = r; c <= kLocal; ++c) a_loc(r, c) = form(r, c, q);
    }
  }

  // Unit compressive traction along the top side (of length hx) on the solid
  // components the test loads: on each solid in the specified test; once, on
  // the plate, in the bonded test, where u1y of a top vertex is the plate's
  // displacement (u3y has the same global number).
  for (int l = 1; l <= kLocal; ++l) rhs_loc(l) = cplx(0.0, 0.0);
  if (k == ny) {
    const TopLoad& load = test_info(test).top_load;
    const cplx half(-hx / 2.0, 0.0);
    if (load.u1y) {
      rhs_loc(u1y_tr) = half;
      rhs_loc(u1y_tl) = half;
    }
    if (load.u3y) {
      rhs_loc(u3y_tr) = half;
      rhs_loc(u3y_tl) = half;
    }
  }
}

}  // namespace rp
