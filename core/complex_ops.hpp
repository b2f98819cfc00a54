// Complex arithmetic rules of the program: scaled division and reciprocal,
// principal square root. Use these instead of operator/ between complexes.
#pragma once

#include <cmath>
#include <complex>

#include "core/types.hpp"

namespace rp {

// 1/z, dividing by the larger component of z first.
inline cplx crecip(cplx z) {
  const double re = z.real(), im = z.imag();
  if (std::fabs(im) > std::fabs(re)) {
    const double rho = re / im;
    const double delta = re * rho + im;
    return {rho / delta, -1.0 / delta};
  }
  const double rho = im / re;
  const double delta = re + im * rho;
  return {1.0 / delta, -rho / delta};
}

// a/b, scaled the same way.
inline cplx cdiv(cplx a, cplx b) {
  const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  if (std::fabs(bi) > std::fabs(br)) {
    const double rho = br / bi;
    const double delta = br * rho + bi;
    return {(ar * rho + ai) / delta, (ai * rho - ar) / delta};
  }
  const double rho = bi / br;
  const double delta = br + bi * rho;
  return {(ar + ai * rho) / delta, (ai - ar * rho) / delta};
}

// Complex times complex, (ac - bd, ad + bc), without any special-value recovery.
inline cplx cmul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Principal square root (real part >= 0).
inline cplx csqrt(cplx z) { return std::sqrt(z); }

// Complex modulus.
inline double cabs(cplx z) { return std::abs(z); }

}  // namespace rp
