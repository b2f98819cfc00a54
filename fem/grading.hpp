// Graded grids: every cell of the sample's grid divided into rectangles that
// shrink geometrically toward the grid lines across which the cell
// properties jump, so that the pressure boundary layers on both sides of an
// interface are resolved with a number of lines that grows as the logarithm
// of cell side over diffusion length.
#pragma once

#include <cmath>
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

// The same with a grading of its own for each line: pieces of ratio within
// near of the line (the boundary layers), of far_ratio beyond (where the
// layers have decayed and the fields are smooth); first 0: not refined.
struct LineGrading {
  double first = 0.0, near = 0.0, ratio = 1.0, far_ratio = 1.0;
};
GradedLine graded_line(int n, double h, const std::vector<LineGrading>& lines);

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
// first_fraction times the shorter diffusion length of the cells on its two
// sides, and at most corner_fraction times the cell side (the strains are
// singular at the corners of a patch whatever the frequency); the pieces
// grow by ratio up to near_lengths times the longer diffusion length from
// the line, by far_ratio beyond, where the boundary layers have decayed.
// Measured against the exact solution of layered columns (2, 4 and 10
// layers of both rocks, 1e-3 to 1e8 Hz): the error of 1000/Q stays below
// 0.35 (ratio - 1)^3 (7.4e-3 at ratio 1.3, 1.8e-3 at 1.2, 3.1e-2 at 1.5),
// largest where the diffusion length spans a few cells; Re M within 6e-5.
// The corner pieces, measured on the patchy permafrost example at 1 Hz
// against a grading ten times finer: 1/16 of the cell within 0.13 % (the
// uniform grid 1.1 %), 1/64 within 0.02 % for 2.7 times the cells.
struct GradingRule {
  double first_fraction = 0.1;
  double corner_fraction = 1.0 / 16.0;
  double ratio = 1.3;
  double near_lengths = 4.0;
  double far_ratio = 2.0;
  bool refine_top = false;  // the top side too (a load on each phase makes a layer there)
};

// The a-priori bound of the relative error of 1000/Q on a grid graded by
// rule.
inline double graded_error_bound(const GradingRule& rule) {
  const double r = rule.ratio - 1.0;
  return 0.35 * ((r * r) * r);
}

// The ratio whose bound is tolerance (between 1.02 and 2).
inline double ratio_for_tolerance(double tolerance) {
  const double r = 1.0 + std::cbrt(tolerance / 0.35);
  return r < 1.02 ? 1.02 : r > 2.0 ? 2.0 : r;
}

// The corner pieces for a tolerance: 1/16 of the cell at 1 %, as the square
// root of the tolerance otherwise (between 1/256 and 1/4).
inline double corner_for_tolerance(double tolerance) {
  const double c = std::sqrt(tolerance / 0.01) / 16.0;
  return c < 1.0 / 256.0 ? 1.0 / 256.0 : c > 0.25 ? 0.25 : c;
}

// Whether cells (j, k) and (j2, k2) differ in any coefficient of the test.
bool cells_differ(const MaterialCoefficients& mc, int j, int k, int j2, int k2);

// The graded grid of an nx x ny sample of side h whose cells have the
// coefficients mc and the diffusion lengths delta (the shorter of the two
// diffusive modes, m) and delta_long (the longer): a vertical line is
// refined where some row has different cells on its two sides, a
// horizontal line likewise, from the smallest delta of the cells along it,
// with the ratio of the rule up to near_lengths times their largest
// delta_long.
GradedGrid graded_grid(int nx, int ny, double h, const MaterialCoefficients& mc,
                       const CellArray& delta, const CellArray& delta_long,
                       const GradingRule& rule);

// The graded grid of at most max_cells sub-cells (0: no limit): the rule's
// own, or, where that is larger, the rule coarsened step by step (ratio and
// first and corner pieces grown) until it fits or can grow no more; rule
// becomes the rule used. Returns whether it was coarsened.
bool graded_grid_within(int nx, int ny, double h, const MaterialCoefficients& mc,
                        const CellArray& delta, const CellArray& delta_long, GradingRule& rule,
                        double max_cells, GradedGrid& g);

// The coefficients of the sub-cells: each those of its cell.
void graded_coefficients(const GradedGrid& g, const MaterialCoefficients& mc,
                         MaterialCoefficients& sub);

}  // namespace rp
