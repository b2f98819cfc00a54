// Global numbering of the unknowns and the connectivity table xnod.
#include "fem/fem.hpp"

namespace rp {

// Grid lines are numbered bottom to top. Line l holds, vertex by vertex, u1x,
// u1y, u3x, u3y and the horizontal edge starting there (none after the last
// vertex): 5*nx + 4 numbers. The nx + 1 vertical edges of cell row k follow
// line k. A cell row with the line below it spans g = 6*nx + 5 numbers.
//
// Where the test's top shares u1y and u3y (the bonded test), u3y of a top
// vertex is u1y of that vertex: the top line, the last block, holds u1x, u1y,
// u3x and the horizontal edge per vertex (4*nx + 3 numbers), and the total is
// nx + 1 below that of the specified test.
int global_number(GridUnknown u, int i, int l, int nx, int ny, TestKind test) {
  const int g = 6 * nx + 5;
  if (test_info(test).top_shares_uy && l == ny + 1 && u != GridUnknown::w_vertical) {
    const int base = ny * g + 4 * (i - 1);
    switch (u) {
      case GridUnknown::u1x: return base + 1;
      case GridUnknown::u1y:
      case GridUnknown::u3y: return base + 2;
      case GridUnknown::u3x: return base + 3;
      default: return base + 4;  // horizontal edge
    }
  }
  const int a = (l - 1) * g + 5 * (i - 1);
  switch (u) {
    case GridUnknown::u1x: return a + 1;
    case GridUnknown::u1y: return a + 2;
    case GridUnknown::u3x: return a + 3;
    case GridUnknown::u3y: return a + 4;
    case GridUnknown::w_horizontal: return a + 5;
    default: return (l - 1) * g + 5 * nx + 4 + i;  // vertical edge
  }
}

void global_numbering(int nx, int ny, XNod& xnod, TestKind test) {
  // Vertices 1..4 of a cell (bottom-left, bottom-right, top-right, top-left)
  // relative to its bottom-left vertex, and the solid components in local order.
  static constexpr int di[4] = {0, 1, 1, 0}, dl[4] = {0, 0, 1, 1};
  static constexpr GridUnknown solid[4] = {GridUnknown::u1x, GridUnknown::u1y, GridUnknown::u3x,
                                           GridUnknown::u3y};
  static constexpr int first[4] = {local::u1x_bl, local::u1y_bl, local::u3x_bl, local::u3y_bl};
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      const int ne = (k - 1) * nx + j;
      for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 4; ++v)
          xnod(ne, first[c] + v) = global_number(solid[c], j + di[v], k + dl[v], nx, ny, test);
      xnod(ne, local::w_left) = global_number(GridUnknown::w_vertical, j, k, nx, ny, test);
      xnod(ne, local::w_right) = global_number(GridUnknown::w_vertical, j + 1, k, nx, ny, test);
      xnod(ne, local::w_bottom) = global_number(GridUnknown::w_horizontal, j, k, nx, ny, test);
      xnod(ne, local::w_top) = global_number(GridUnknown::w_horizontal, j, k + 1, nx, ny, test);
    }
  }
}

}  // namespace rp
