// The product of vectors of complex numbers (interleaved real and imaginary
// parts) by i, used by the vector kernels of every width.
#pragma once

namespace rp {

// (x_r, x_i, ...) -> (-x_i, x_r, ...) for a vector vd of V complex numbers;
// vi is the integer vector of the same size.
template <int V, class vd, class vi>
inline vd turn_pairs(vd u) {
  vd s;
  if constexpr (V == 1)
    s = __builtin_shufflevector(u, u, 1, 0);
  else if constexpr (V == 2)
    s = __builtin_shufflevector(u, u, 1, 0, 3, 2);
  else
    s = __builtin_shufflevector(u, u, 1, 0, 3, 2, 5, 4, 7, 6);
  vi sign;
  for (int e = 0; e < 2 * V; ++e) sign[e] = e % 2 == 0 ? static_cast<long long>(1ULL << 63) : 0;
  return (vd)((vi)s ^ sign);
}

}  // namespace rp
