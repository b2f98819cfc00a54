// The unknowns of the mixed element: capacities, the names of an element's
// 20 local unknowns, the connectivity table and the global numbering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.hpp"

namespace rp {

inline constexpr int kMaxElements = kMaxCells * kMaxCells;
inline constexpr int kLocal = 20;           // local unknowns of an element
inline constexpr int kMaxUnknowns = 22204;  // (6*60+5)*60 + 5*60 + 4

// Number of unknowns of an nx x ny grid.
constexpr int unknowns(int nx, int ny) { return (6 * nx + 5) * ny + 5 * nx + 4; }
// The same without overflow, for sizing any grid.
constexpr long long unknowns_ll(long long nx, long long ny) { return (6 * nx + 5) * ny + 5 * nx + 4; }

// Local unknowns of an element, 1..20. Vertices: bl bottom-left, br
// bottom-right, tr top-right, tl top-left. Solid displacements u1 (solid 1)
// and u3 (solid 3) at the vertices; fluid flux w across the left and right
// sides (x-component) and the bottom and top sides (y-component), positive
// along +x and +y.
namespace local {
enum Unknown : int {
  u1x_bl = 1, u1x_br, u1x_tr, u1x_tl,
  u1y_bl, u1y_br, u1y_tr, u1y_tl,
  w_left, w_right, w_bottom, w_top,
  u3x_bl, u3x_br, u3x_tr, u3x_tl,
  u3y_bl, u3y_br, u3y_tr, u3y_tl,
};
}  // namespace local

// Connectivity table: global number of local unknown l (1..20) of element e.
class XNod {
 public:
  XNod() : v_(static_cast<std::size_t>(kMaxElements) * kLocal) {}
  // Room for the elements of an nx x ny grid (never less than 60 x 60).
  void size_for(int nx, int ny) {
    const std::size_t need = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * kLocal;
    if (need > v_.size()) v_.assign(need, 0);
  }
  std::int32_t& operator()(int e, int l) {
    return v_[static_cast<std::size_t>(e - 1) * kLocal + static_cast<std::size_t>(l - 1)];
  }
  std::int32_t operator()(int e, int l) const {
    return v_[static_cast<std::size_t>(e - 1) * kLocal + static_cast<std::size_t>(l - 1)];
  }

 private:
  std::vector<std::int32_t, LargeAllocator<std::int32_t>> v_;
};

// Fills rows 1..nx*ny of xnod.
void global_numbering(int nx, int ny, XNod& xnod);

}  // namespace rp
