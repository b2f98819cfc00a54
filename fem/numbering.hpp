// The unknowns of the mixed element: capacities, the names of an element's
// 20 local unknowns, the connectivity table and the global numbering.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.hpp"
#include "fem/test_kinds.hpp"

namespace rp {

inline constexpr int kMaxElements = kMaxCells * kMaxCells;
inline constexpr int kLocal = 20;           // local unknowns of an element
inline constexpr int kMaxUnknowns = 22204;  // (6*60+5)*60 + 5*60 + 4

// Unknowns of the grid at a vertex (u1x, u1y, u3x, u3y) and on an edge (w).
inline constexpr int kVertexUnknowns = 4;
inline constexpr int kEdgeUnknowns = 1;
// The most unknowns one unknown shares a cell with, itself included (the
// longest row of the matrix): those of the 2 x 2 cells around an interior
// vertex, 9 vertices and 12 edges.
inline constexpr int kMaxCouplings = 9 * kVertexUnknowns + 12 * kEdgeUnknowns;

// Number of unknowns of an nx x ny grid in the specified test.
constexpr int unknowns(int nx, int ny) { return (6 * nx + 5) * ny + 5 * nx + 4; }
// In any test: one unknown fewer per top vertex where the top shares u1y and u3y.
constexpr int unknowns(int nx, int ny, TestKind test) {
  return unknowns(nx, ny) - (test_info(test).top_shares_uy ? nx + 1 : 0);
}
// The same without overflow, for sizing any grid.
constexpr long long unknowns_ll(long long nx, long long ny) {
  return (6 * nx + 5) * ny + 5 * nx + 4;
}

// Local unknowns of an element, 1..20. Vertices: bl bottom-left, br
// bottom-right, tr top-right, tl top-left. Solid displacements u1 (solid 1)
// and u3 (solid 3) at the vertices; fluid flux w across the left and right
// sides (x-component) and the bottom and top sides (y-component), positive
// along +x and +y.
namespace local {
enum Unknown : int {
  u1x_bl = 1,
  u1x_br,
  u1x_tr,
  u1x_tl,
  u1y_bl,
  u1y_br,
  u1y_tr,
  u1y_tl,
  w_left,
  w_right,
  w_bottom,
  w_top,
  u3x_bl,
  u3x_br,
  u3x_tr,
  u3x_tl,
  u3y_bl,
  u3y_br,
  u3y_tr,
  u3y_tl,
};
}  // namespace local

// Connectivity table: global number of local unknown l (1..20) of element e.
class XNod {
 public:
  XNod() : XNod(kMaxCells, kMaxCells) {}
  // Room for the elements of an nx x ny grid (none for 0 x 0).
  XNod(int nx, int ny) : v_(elements(nx, ny) * kLocal) {}
  // Room for exactly the elements of an nx x ny grid; when the size changes,
  // the table is set to zero in a block of that size.
  void size_for(int nx, int ny) {
    const std::size_t need = elements(nx, ny) * kLocal;
    if (need != v_.size()) std::vector<std::int32_t, LargeAllocator<std::int32_t>>(need).swap(v_);
  }
  std::int32_t& operator()(int e, int l) {
    return v_[static_cast<std::size_t>(e - 1) * kLocal + static_cast<std::size_t>(l - 1)];
  }
  std::int32_t operator()(int e, int l) const {
    return v_[static_cast<std::size_t>(e - 1) * kLocal + static_cast<std::size_t>(l - 1)];
  }

 private:
  static std::size_t elements(int nx, int ny) {
    return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  }
  std::vector<std::int32_t, LargeAllocator<std::int32_t>> v_;
};

// The unknowns of the grid: the displacement components of the two solids at
// a vertex, the fluid flux across a horizontal and across a vertical edge.
enum class GridUnknown { u1x, u1y, u3x, u3y, w_horizontal, w_vertical };

// The numbering rule: the global number (1..unknowns(nx, ny, test)) of unknown
// u at vertex (i, l), i = 1..nx+1, l = 1..ny+1; on horizontal edge (i, l),
// from vertex (i, l) to (i+1, l); or on vertical edge (i, l), from vertex
// (i, l) to (i, l+1).
int global_number(GridUnknown u, int i, int l, int nx, int ny, TestKind test);

// Fills rows 1..nx*ny of xnod by the numbering rule.
void global_numbering(int nx, int ny, XNod& xnod, TestKind test = TestKind::specified);

// A fill-reducing elimination order of the grid's unknowns by nested
// dissection on the grid itself: order[k] is the unknown (0-based) eliminated
// k-th. The grid is cut across its longer side along a line of vertices (the
// vertices and vertical or horizontal edges on that line separate the cells
// on either side), the two halves ordered first, each the same way, the line
// last; pieces of at most leaf unknowns keep the numbering rule's order.
std::vector<std::int32_t> dissection_order(int nx, int ny, TestKind test = TestKind::specified,
                                           int leaf = 16);

}  // namespace rp
