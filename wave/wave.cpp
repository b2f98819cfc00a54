// Plane-wave velocities, attenuation and Q of the three compressional and two
// shear waves of the three-phase medium, cell by cell.
#include "wave/wave.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/complex_ops.hpp"
#include "core/stop.hpp"
#include "wave/pencil.hpp"
#include "wave/wave_cell.hpp"

namespace rp {

namespace {

// 2 pi times 20 log10(e) cut to six decimals: dB per wavelength.
constexpr double kAtten = 54.57505014459279;

// Velocity, attenuation, Q and 1000/Q of a wave of slowness s.
void wave_from_slowness(double v, cplx s, PlaneWave& w) {
  w.v = v;
  w.s = s;
  w.at = kAtten * std::fabs(s.imag() / s.real());
  w.q = std::fabs(s.real() / s.imag());
  w.inv_q = 1000.0 / w.q;
}

void compressional_block(Out& con, int jm, int km, const PlaneWaveCell& w) {
  con.rec("nx/2,ny/2 ", jm, km);
  con.rec("Compressional wave speeds using eigenvalues");
  con.rec("  of matrix S = E^{-1} A associated with   ");
  con.rec(" rows and  col. 1,3 y 4  of S,  respec.");
  con.rec();
  con.rec("vp1 = ", w.p1.v, "m/s", " atp1 = ", w.p1.at, "1000/qp1 ", w.p1.inv_q);
  con.rec(" Q1 = ", w.p1.q);
  con.rec();
  con.rec("vp2 = ", w.p2.v, "m/s", " atp2 = ", w.p2.at, "1000/qp2 ", w.p2.inv_q);
  con.rec(" Q2 = ", w.p2.q);
  con.rec();
  con.rec("vp3 = ", w.p3.v, "m/s", " atp3 = ", w.p3.at, "1000/qp3 ", w.p3.inv_q);
  con.rec(" Q3 = ", w.p3.q);
  con.rec();
}

void shear_block(Out& con, int jm, int km, const PlaneWaveCell& w) {
  con.rec("nx/2,ny/2 ", jm, km);
  con.rec();
  con.rec(" Shear  wave speeds and att. using eigenvalues");
  con.rec("  of matrix S = E^{-1} A col. associated with ");
  con.rec(" rows and  cols. 2 and 5 of  S,  respec.");
  con.rec();
  con.rec("vs1 = ", w.s1.v, " ats1 = ", w.s1.at, "1000/qs1 ", w.s1.inv_q);
  con.rec(" Qs1 = ", w.s1.q);
  con.rec();
  con.rec("vs2 = ", w.s2.v, " ats2 = ", w.s2.at, "1000/qs2 ", w.s2.inv_q);
  con.rec(" Qs2 = ", w.s2.q);
  con.rec();
}

void check_velocity(Out& con, const char* text, double v, int status) {
  if (v <= 0.0) {
    con.rec(text, v);
    stop_run(status);
  }
}

}  // namespace

// With principal square roots Re(s) >= +0, so a velocity 1/Re(s) is positive,
// +Inf or NaN; the test guards the results all the same.
void check_velocities(Out& con, const PlaneWaveCell& w) {
  check_velocity(con, " error, vp1 is negative, vp1 = ", w.p1.v, kVp1NotPositive);
  check_velocity(con, " error, vp2 is negative, vp2 = ", w.p2.v, kVp2NotPositive);
  check_velocity(con, " error, vp3 is negative, vp3 = ", w.p3.v, kVp3NotPositive);
  check_velocity(con, " error, vs1 is negative, vs1 = ", w.s1.v, kVs1NotPositive);
  check_velocity(con, " error, vs2 is negative, vs2 = ", w.s2.v, kVs2NotPositive);
}

void plane_wave_cell(const MaterialCoefficients& mc, int j, int k, double omega, PlaneWaveCell& w) {
  // Moduli: rows/columns 1, 3, 4 compressional (solid 1, fluid, solid 3),
  // 2 and 5 shear (solid 1, solid 3).
  CMat5 e;
  e(1, 1) = mc.mu1(j, k) + mc.mu1(j, k) + mc.lambda1(j, k);
  e(2, 2) = mc.mu1(j, k);
  e(3, 3) = mc.m(j, k);
  e(4, 4) = mc.mu3(j, k) + mc.mu3(j, k) + mc.lambda3(j, k);
  e(5, 5) = mc.mu3(j, k);
  e(1, 3) = e(3, 1) = mc.b1(j, k);
  e(1, 4) = e(4, 1) = mc.mu13(j, k) + mc.d3(j, k);
  e(3, 4) = e(4, 3) = mc.b2(j, k);
  e(2, 5) = e(5, 2) = 0.5 * mc.mu13(j, k);

  // Mass and friction terms; the shear entries condense the fluid out.
  CMat5 a;
  a(1, 1) = cplx(mc.p11(j, k), -(mc.f11(j, k) / omega));
  a(3, 3) = cplx(mc.p22(j, k), -(mc.f22(j, k) / omega));
  a(4, 4) = cplx(mc.p33(j, k), -(mc.f11(j, k) / omega));
  a(1, 3) = a(3, 1) = cplx(mc.p12(j, k), mc.f12(j, k) / omega);
  a(1, 4) = a(4, 1) = cplx(mc.p13(j, k), mc.f11(j, k) / omega);
  a(3, 4) = a(4, 3) = cplx(mc.p23(j, k), -(mc.f12(j, k) / omega));
  a(2, 2) = a(1, 1) - cdiv(a(1, 3) * a(1, 3), a(3, 3));
  a(2, 5) = a(5, 2) = a(1, 4) - cdiv(a(1, 3) * a(3, 4), a(3, 3));
  a(5, 5) = a(4, 4) - cdiv(a(3, 4) * a(3, 4), a(3, 3));

  CMat5 einv = e;
  c_invert(5, einv);

  CMat5 s;
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 5; ++c) {
      cplx sum(0.0, 0.0);
      for (int q = 1; q <= 5; ++q) sum = sum + einv(r, q) * a(q, c);
      s(r, c) = sum;
    }

  // Compressional waves: eigenvalues of S on rows and columns 1, 3, 4.
  static constexpr int rc[3] = {1, 3, 4};
  CMat3 t;
  for (int p = 1; p <= 3; ++p)
    for (int q = 1; q <= 3; ++q) t(p, q) = s(rc[p - 1], rc[q - 1]);
  // The closed-form roots fix the order of the waves; each is then replaced
  // by the accurate eigenvalue of its slot.
  std::array<cplx, 3> lam;
  cautov(t, lam);
  compressional_eigenvalues(mc, j, k, omega, lam);
  cplx sl[3];
  for (int n = 0; n < 3; ++n) {
    w.lambda(n + 1) = lam[n];
    sl[n] = std::sqrt(lam[n]);
    w.c_raw[n] = 1.0 / sl[n].real();
  }
  // The third root is never compared with the first two.
  if (w.c_raw[1] > w.c_raw[0]) {
    wave_from_slowness(w.c_raw[1], sl[1], w.p1);
    wave_from_slowness(w.c_raw[0], sl[0], w.p2);
  } else {
    wave_from_slowness(w.c_raw[0], sl[0], w.p1);
    wave_from_slowness(w.c_raw[1], sl[1], w.p2);
  }
  wave_from_slowness(w.c_raw[2], sl[2], w.p3);

  // Shear waves: eigenvalues of the 2 x 2 block on rows and columns 2, 5,
  // (tr + D)/2 and (tr - D)/2; in double only when the accurate ones are not
  // finite.
  cplx la, lb;
  if (!shear_eigenvalues(mc, j, k, omega, la, lb)) {
    const cplx tr = s(2, 2) + s(5, 5);
    const cplx det = s(2, 2) * s(5, 5) - s(2, 5) * s(5, 2);
    const cplx d = std::sqrt(tr * tr - det * 4.0);
    la = (tr + d) * 0.5;
    lb = (tr - d) * 0.5;
  }
  const cplx sa = std::sqrt(la);
  const cplx sb = std::sqrt(lb);
  const double ca = 1.0 / sa.real();
  const double cb = 1.0 / sb.real();
  if (cb > ca) {
    wave_from_slowness(cb, sb, w.s1);
    wave_from_slowness(ca, sa, w.s2);
  } else {
    wave_from_slowness(ca, sa, w.s1);
    wave_from_slowness(cb, sb, w.s2);
  }
}

namespace {

void store(const PlaneWaveCell& w, PlaneWaveResults& res) {
  res.vp1 = w.p1.v;
  res.vp2 = w.p2.v;
  res.vp3 = w.p3.v;
  res.vs1 = w.s1.v;
  res.vs2 = w.s2.v;
  res.inv_qp1 = w.p1.inv_q;
  res.inv_qp2 = w.p2.inv_q;
  res.inv_qp3 = w.p3.inv_q;
  res.inv_qs1 = w.s1.inv_q;
  res.inv_qs2 = w.s2.inv_q;
}

}  // namespace

const PlaneWaveCell& plane_wave_cell(const MaterialCoefficients& mc, int j, int k, double omega,
                                     PlaneWaveReuse& last) {
  const CellArray* arrays[18] = {&mc.lambda1, &mc.lambda3, &mc.mu1, &mc.mu3, &mc.mu13, &mc.b1,
                                 &mc.b2,      &mc.m,       &mc.d3,  &mc.p11, &mc.p12,  &mc.p13,
                                 &mc.p22,     &mc.p23,     &mc.p33, &mc.f11, &mc.f12,  &mc.f22};
  std::array<std::uint64_t, 18> bits;
  for (std::size_t i = 0; i < bits.size(); ++i)
    bits[i] = std::bit_cast<std::uint64_t>((*arrays[i])(j, k));
  if (!last.any || bits != last.coefficients) {
    plane_wave_cell(mc, j, k, omega, last.w);
    last.coefficients = bits;
    last.any = true;
  }
  return last.w;
}

void veloc_aten(Out& con, int nx, int ny, double omega, const MaterialCoefficients& mc,
                PlaneWaveResults& res, PlaneWaveResults* middle) {
  const int jm = nx / 2;
  const int km = ny / 2;
  PlaneWaveReuse last;
  for (int k = 1; k <= ny; ++k) {
    for (int j = 1; j <= nx; ++j) {
      const PlaneWaveCell& w = plane_wave_cell(mc, j, k, omega, last);
      store(w, res);

      if (j == 1 && k == 1) {
        con.rec("********************************************");
        con.rec();
        con.rec(" ANGULAR FREQUENCY :  ", omega, " (HZ)");
        con.rec();
        con.rec("********************************************");
      }
      if (j == jm && k == km) {
        if (middle) store(w, *middle);
        compressional_block(con, jm, km, w);
        shear_block(con, jm, km, w);
      }
      check_velocities(con, w);
    }
  }
  con.rec();
}

}  // namespace rp
