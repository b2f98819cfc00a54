// Graded grids: every cell of the sample's grid divided into rectangles that
// shrink geometrically toward the grid lines across which the cell
// properties jump, so that the pressure boundary layers on both sides of an
// interface are resolved with a number of lines that grows as the logarithm
// of cell side over diffusion length.
#pragma once

#include <vector>

#include "core/material.hpp"
#include "fem/fem.hpp"

namespace rp {

// The sub-intervals of one direction: n cells of side h, each divided into
// pieces. first[i] (i = 0..n) is the size of the piece next to grid line i,
// 0 where the line is not refined; away from a refined line the pieces grow
// by ratio until they reach the middle of the cell (both of its lines
// refined) or its other side. Returns the pieces in order and, in parent,
// the cell (1-based) of each piece (both 1-based, index 0 unused).
struct GradedLine {
  std::vector<double> size{0.0};
  std::vector<int> parent{0};
  std::vector<int> start;  // start[c] first piece of cell c (1-based), start[n + 1] = pieces + 1
  int pieces() const { return static_cast<int>(size.size()) - 1; }
};
GradedLine graded_line(int n, double h, const std::vector<double>& first, double ratio);

// A graded grid of the sample's nx x ny cells.
struct GradedGrid {
  int nx = 0, ny = 0;  // the sample's cells
  double h = 0;        // their side
  GradedLine x, y;
  CellSides sides;  // of the sub-cells
  int sub_nx() const { return x.pieces(); }
  int sub_ny() const { return y.pieces(); }
};

// How the grading is chosen: the piece next to a refined line is
// first_fraction times the smallest diffusion length of the cells on its
// two sides, and at most corner_fraction times the cell side (the strains
// are singular at the corners of a patch whatever the frequency); the
// pieces grow by ratio away from it. Measured on the patchy examples and on
// layered columns: the error of 1000/Q falls as (ratio - 1)^2 and hardly
// depends on first_fraction below 1/2; ratio 1.5 keeps it near 0.3 %.
struct GradingRule {
  double first_fraction = 0.25;
  double corner_fraction = 1.0 / 64.0;
  double ratio = 1.5;
  bool refine_top = false;  // the top side too (a load on each phase makes a layer there)
};

// Whether cells (j, k) and (j2, k2) differ in any coefficient of the test.
bool cells_differ(const MaterialCoefficients& mc, int j, int k, int j2, int k2);

// The graded grid of an nx x ny sample of side h whose cells have the
// coefficients mc and the diffusion lengths delta (m): a vertical line is
// refined where some row has different cells on its two sides, a horizontal
// line likewise, with the smallest diffusion length of the cells along it.
GradedGrid graded_grid(int nx, int ny, double h, const MaterialCoefficients& mc,
                       const CellArray& delta, const GradingRule& rule);

// The coefficients of the sub-cells: each those of its cell.
void graded_coefficients(const GradedGrid& g, const MaterialCoefficients& mc,
                         MaterialCoefficients& sub);

}  // namespace rp
