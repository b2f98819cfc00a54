// Global numbering of the unknowns and the connectivity table xnod.
#include "fem/fem.hpp"

namespace rp {

// Grid lines are numbered bottom to top. Line l holds, vertex by vertex, u1x,
// u1y, u3x, u3y and the horizontal edge starting there (none after the last
// vertex): 5*nx + 4 numbers. The nx + 1 vertical edges of cell row k follow
// line k. A cell row with the line below it spans g = 6*nx + 5 numbers.
void global_numbering(int nx, int ny, XNod& xnod) {
  const int g = 6 * nx + 5;
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      const int ne = (k - 1) * nx + j;
      const int a = (k - 1) * g + 5 * (j - 1);  // line of the bottom vertices
      const int b = k * g + 5 * (j - 1);        // line of the top vertices
      // u1x at vertices 1..4 (bottom-left, bottom-right, top-right, top-left)
      xnod(ne, 1) = a + 1;
      xnod(ne, 2) = a + 6;
      xnod(ne, 3) = b + 6;
      xnod(ne, 4) = b + 1;
      for (int v = 1; v <= 4; ++v) {
        xnod(ne, 4 + v) = xnod(ne, v) + 1;   // u1y
        xnod(ne, 12 + v) = xnod(ne, v) + 2;  // u3x
        xnod(ne, 16 + v) = xnod(ne, v) + 3;  // u3y
      }
      xnod(ne, 9) = (k - 1) * g + 5 * nx + 4 + j;  // w on the left edge
      xnod(ne, 10) = xnod(ne, 9) + 1;              // w on the right edge
      xnod(ne, 11) = a + 5;                        // w on the bottom edge
      xnod(ne, 12) = b + 5;                        // w on the top edge
    }
  }
}

}  // namespace rp
