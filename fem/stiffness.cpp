// The strain-controlled tests of the sample's stiffness: their side
// conditions, imposed on the assembled system, and the average stress from
// the solution.
#include "fem/stiffness.hpp"

#include <algorithm>

namespace rp {

namespace {

// Grid-line coordinates of a grid of sides: x of vertex i (1..nx+1), y of line l.
std::vector<double> line_positions(const std::vector<double>& sides) {
  std::vector<double> pos(sides.size() + 1, 0.0);
  pos[1] = 0.0;
  for (std::size_t i = 1; i < sides.size(); ++i) pos[i + 1] = pos[i] + sides[i];
  return pos;
}

// Holds component u (x: 0, y: 1) of both solids at vertex (i, l) as h says.
void hold_vertex(Hold h, int comp, int i, int l, int nx, int ny, double plate,
                 PlateConditions& pc) {
  if (h == Hold::free) return;
  const GridUnknown u1 = comp == 0 ? GridUnknown::u1x : GridUnknown::u1y;
  const GridUnknown u3 = comp == 0 ? GridUnknown::u3x : GridUnknown::u3y;
  const double v = h == Hold::plate ? plate : 0.0;
  for (GridUnknown u : {u1, u3}) {
    // (at a corner no component is held by two sides of the table)
    const auto d = static_cast<std::size_t>(global_number(u, i, l, nx, ny, TestKind::stiffness));
    pc.held[d] = 1;
    pc.value[d] = v;
  }
}

}  // namespace

void plate_conditions(const CellSides& sides, PlateTest t, PlateConditions& pc) {
  const int nx = sides.nx(), ny = sides.ny();
  const int n = unknowns(nx, ny, TestKind::stiffness);
  pc.held.assign(static_cast<std::size_t>(n) + 1, 0);
  pc.value.assign(static_cast<std::size_t>(n) + 1, 0.0);
  const std::vector<double> x = line_positions(sides.x), y = line_positions(sides.y);
  const double width = x[static_cast<std::size_t>(nx) + 1];
  const double height = y[static_cast<std::size_t>(ny) + 1];
  const PlateTestInfo& info = plate_test_info(t);
  for (int c = 0; c < 2; ++c) {
    for (int l = 1; l <= ny + 1; ++l) {
      hold_vertex(info.left[c], c, 1, l, nx, ny, width, pc);
      hold_vertex(info.right[c], c, nx + 1, l, nx, ny, width, pc);
    }
    for (int i = 1; i <= nx + 1; ++i) {
      hold_vertex(info.bottom[c], c, i, 1, nx, ny, height, pc);
      hold_vertex(info.top[c], c, i, ny + 1, nx, ny, height, pc);
    }
  }
  // Sealed sides: no flux through any side edge.
  for (int l = 1; l <= ny; ++l)
    for (int i : {1, nx + 1})
      pc.held[static_cast<std::size_t>(
          global_number(GridUnknown::w_vertical, i, l, nx, ny, TestKind::stiffness))] = 1;
  for (int i = 1; i <= nx; ++i)
    for (int l : {1, ny + 1})
      pc.held[static_cast<std::size_t>(
          global_number(GridUnknown::w_horizontal, i, l, nx, ny, TestKind::stiffness))] = 1;
}

void hold_plate(const PlateConditions& pc, YaleMatrix& a, cplx* rhs) {
  const int n = a.n;
  for (int r = 1; r <= n; ++r) {
    const int p0 = a.ia(r), p1 = a.ia(r + 1);
    if (pc.held[static_cast<std::size_t>(r)]) {
      cplx diag(0.0, 0.0);
      for (int p = p0; p < p1; ++p) {
        if (a.ja(p) == r)
          diag = a.avec(p);
        else
          a.avec(p) = cplx(0.0, 0.0);
      }
      rhs[r] = diag * pc.value[static_cast<std::size_t>(r)];
      continue;
    }
    for (int p = p0; p < p1; ++p) {
      const auto c = static_cast<std::size_t>(a.ja(p));
      if (!pc.held[c]) continue;
      if (pc.value[c] != 0.0) rhs[r] -= a.avec(p) * pc.value[c];
      a.avec(p) = cplx(0.0, 0.0);
    }
  }
}

AverageStress average_stress(double omega, const CellSides& sides, const XNod& xnod,
                             const MaterialCoefficients& mc, const cplx* z) {
  using namespace local;
  const int nx = sides.nx(), ny = sides.ny();
  const std::vector<double> x = line_positions(sides.x), y = line_positions(sides.y);
  // Vertices 1..4 of a cell relative to its bottom-left vertex.
  static constexpr int di[4] = {0, 1, 1, 0}, dl[4] = {0, 0, 1, 1};
  LocalMatrix a_loc;
  cplx zl[kLocal + 1];
  cplx s11(0.0, 0.0), s33(0.0, 0.0), s13(0.0, 0.0);
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      // Only the cells on a side hold vertices of the sides.
      if (j != 1 && j != nx && k != 1 && k != ny) continue;
      const int ne = (k - 1) * nx + j;
      element_form(j, k, omega, sides.hx(j), sides.hy(k), mc, a_loc);
      for (int l = 1; l <= kLocal; ++l) zl[l] = z[xnod(ne, l)];
      for (int v = 0; v < 4; ++v) {
        // the reactions of the vertices on the sides, whose cells are all here
        const int i = j + di[v], l = k + dl[v];
        if (i != 1 && i != nx + 1 && l != 1 && l != ny + 1) continue;
        const double xv = x[static_cast<std::size_t>(j + di[v])];
        const double yv = y[static_cast<std::size_t>(k + dl[v])];
        for (int row : {u1x_bl + v, u3x_bl + v, u1y_bl + v, u3y_bl + v}) {
          cplx r(0.0, 0.0);
          for (int c = 1; c <= kLocal; ++c) r += a_loc(row, c) * zl[c];
          if (row == u1x_bl + v || row == u3x_bl + v) {
            s11 += xv * r;
            s13 += yv * r;
          } else {
            s33 += yv * r;
          }
        }
      }
    }
  }
  const double area = x[static_cast<std::size_t>(nx) + 1] * y[static_cast<std::size_t>(ny) + 1];
  return {s11 / area, s33 / area, s13 / area};
}

void add_plate_result(PlateTest t, const AverageStress& s, Stiffness& c) {
  c.tests |= plate_bit(t);
  c.stress[static_cast<int>(t)] = s;
  switch (t) {
    case PlateTest::vertical:
      c.c33 = s.s33;
      c.c13 = s.s11;
      break;
    case PlateTest::horizontal:
      c.c11 = s.s11;
      c.c13_horizontal = s.s33;
      break;
    case PlateTest::shear:
      c.c55 = s.s13;
      c.c15 = s.s11;
      c.c35 = s.s33;
      break;
    case PlateTest::shear_turned: c.c55_turned = s.s13; break;
  }
}

}  // namespace rp
