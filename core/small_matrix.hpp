// Small dense complex matrices and vectors with 1-based access.
#pragma once

#include <array>
#include <cstddef>

#include "core/types.hpp"

namespace rp {

// Stored row by row and zero at the start. Indices run from 1 to N and are not checked; in a
// CMat3, element (2, 3) is a[5].
template <int N>
struct CMat {
  std::array<cplx, static_cast<std::size_t>(N) * N> a{};
  cplx& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) * N + (j - 1))]; }
  const cplx& operator()(int i, int j) const {
    return a[static_cast<std::size_t>((i - 1) * N + (j - 1))];
  }
};
using CMat3 = CMat<3>;
using CMat5 = CMat<5>;

// Starts at zero; index i, from 1 to N, is unchecked and maps to a[i - 1].
template <int N>
struct CVec {
  std::array<cplx, N> a{};
  cplx& operator()(int i) { return a[static_cast<std::size_t>(i - 1)]; }
  const cplx& operator()(int i) const { return a[static_cast<std::size_t>(i - 1)]; }
};

}  // namespace rp
