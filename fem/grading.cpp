#include "fem/grading.hpp"

#include <algorithm>
#include <cmath>

namespace rp {
namespace {

// Pieces from a refined line into a region of length region: first, first *
// ratio, ... while the next piece and the one after it still fit; the rest
// of the region is the last piece (between one and 1 + ratio times the one
// before it).
void pieces_into(const LineGrading& g, double region, std::vector<double>& out) {
  double acc = 0.0, s = g.first;
  for (;;) {
    const double r = acc < g.near ? g.ratio : g.far_ratio;
    if (!(s > 0.0 && acc + s + s * r <= region)) break;
    out.push_back(s);
    acc += s;
    s *= r;
  }
  out.push_back(region - acc);
}

// The grading of a refined line whose cells have diffusion lengths down to
// delta and up to delta_long.
LineGrading line_grading(const GradingRule& rule, double delta, double delta_long, double h) {
  return {std::min(rule.first_fraction * delta, rule.corner_fraction * h),
          rule.near_lengths * delta_long, rule.ratio, rule.far_ratio};
}

}  // namespace

GradedLine graded_line(int n, double h, const std::vector<double>& first, double ratio) {
  std::vector<LineGrading> lines(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) lines[i] = {first[i], 0.0, ratio, ratio};
  return graded_line(n, h, lines);
}

GradedLine graded_line(int n, double h, const std::vector<LineGrading>& lines) {
  GradedLine g;
  g.start.assign(static_cast<std::size_t>(n) + 2, 0);
  std::vector<double> left, right;
  for (int c = 1; c <= n; ++c) {
    g.start[static_cast<std::size_t>(c)] = g.pieces() + 1;
    const LineGrading& la = lines[static_cast<std::size_t>(c - 1)];
    const LineGrading& lb = lines[static_cast<std::size_t>(c)];
    const double a = la.first, b = lb.first;
    left.clear();
    right.clear();
    if (a > 0.0 && b > 0.0) {
      pieces_into(la, h / 2.0, left);
      pieces_into(lb, h / 2.0, right);
    } else if (a > 0.0) {
      pieces_into(la, h, left);
    } else if (b > 0.0) {
      pieces_into(lb, h, right);
    } else {
      left.push_back(h);
    }
    for (double s : left) g.size.push_back(s);
    for (auto it = right.rbegin(); it != right.rend(); ++it) g.size.push_back(*it);
    g.parent.resize(g.size.size(), c);
  }
  g.start[static_cast<std::size_t>(n) + 1] = g.pieces() + 1;
  return g;
}

bool cells_differ(const MaterialCoefficients& mc, int j, int k, int j2, int k2) {
  for (const CellArray* a : {&mc.lambda1, &mc.lambda3, &mc.mu1, &mc.mu3, &mc.mu13, &mc.b1, &mc.b2,
                             &mc.m, &mc.d3, &mc.f11, &mc.f12, &mc.f22})
    if ((*a)(j, k) != (*a)(j2, k2)) return true;
  return false;
}

GradedGrid graded_grid(int nx, int ny, double h, const MaterialCoefficients& mc,
                       const CellArray& delta, const CellArray& delta_long,
                       const GradingRule& rule) {
  GradedGrid g;
  g.nx = nx;
  g.ny = ny;
  g.h = h;
  // The grading of the grid line between cells (j, k) + t (dj, dk) and
  // (j, k) + t (dj, dk) + (di, dl), t = 0..count-1: refined where some pair
  // of its cells differ, from their diffusion lengths.
  auto grading_of = [&](int j, int k, int dj, int dk, int di, int dl, int count) {
    double d = INFINITY, d_long = 0.0;
    bool jump = false;
    for (int t = 0; t < count; ++t) {
      const int ja = j + t * dj, ka = k + t * dk, jb = ja + di, kb = ka + dl;
      if (!cells_differ(mc, ja, ka, jb, kb)) continue;
      jump = true;
      d = std::min({d, delta(ja, ka), delta(jb, kb)});
      d_long = std::max({d_long, delta_long(ja, ka), delta_long(jb, kb)});
    }
    return jump ? line_grading(rule, d, d_long, h) : LineGrading{};
  };
  // Vertical line i (x = i h, i = 1..nx-1) between columns i and i + 1;
  // horizontal line l (y = l h) between rows l and l + 1.
  std::vector<LineGrading> fx(static_cast<std::size_t>(nx) + 1);
  for (int i = 1; i < nx; ++i) fx[static_cast<std::size_t>(i)] = grading_of(i, 1, 0, 1, 1, 0, ny);
  std::vector<LineGrading> fy(static_cast<std::size_t>(ny) + 1);
  for (int l = 1; l < ny; ++l) fy[static_cast<std::size_t>(l)] = grading_of(1, l, 1, 0, 0, 1, nx);
  if (rule.refine_top) {
    double d = INFINITY, dl = 0.0;
    for (int j = 1; j <= nx; ++j) {
      d = std::min(d, delta(j, ny));
      dl = std::max(dl, delta_long(j, ny));
    }
    fy[static_cast<std::size_t>(ny)] = line_grading(rule, d, dl, h);
  }
  g.x = graded_line(nx, h, fx);
  g.y = graded_line(ny, h, fy);
  g.sides.x = g.x.size;
  g.sides.y = g.y.size;
  return g;
}

bool graded_grid_within(int nx, int ny, double h, const MaterialCoefficients& mc,
                        const CellArray& delta, const CellArray& delta_long, GradingRule& rule,
                        double max_cells, GradedGrid& g) {
  bool coarsened = false;
  for (;;) {
    g = graded_grid(nx, ny, h, mc, delta, delta_long, rule);
    const double cells = static_cast<double>(g.sub_nx()) * g.sub_ny();
    const bool at_most = rule.ratio >= 2.0 && rule.corner_fraction >= 0.5;
    if (max_cells <= 0.0 || cells <= max_cells || at_most) return coarsened;
    rule.ratio = std::min(1.0 + (rule.ratio - 1.0) * 1.3, 2.0);
    rule.far_ratio = std::max(rule.far_ratio, rule.ratio);
    rule.corner_fraction = std::min(rule.corner_fraction * 2.0, 0.5);
    rule.first_fraction = std::min(rule.first_fraction * 1.5, 1.0);
    coarsened = true;
  }
}

void graded_coefficients(const GradedGrid& g, const MaterialCoefficients& mc,
                         MaterialCoefficients& sub) {
  const int snx = g.sub_nx(), sny = g.sub_ny();
  sub.size_for(snx, sny);
  CellArray MaterialCoefficients::*const fields[] = {
      &MaterialCoefficients::lambda1, &MaterialCoefficients::lambda3, &MaterialCoefficients::mu1,
      &MaterialCoefficients::mu3,     &MaterialCoefficients::mu13,    &MaterialCoefficients::b1,
      &MaterialCoefficients::b2,      &MaterialCoefficients::m,       &MaterialCoefficients::d3,
      &MaterialCoefficients::p11,     &MaterialCoefficients::p12,     &MaterialCoefficients::p13,
      &MaterialCoefficients::p22,     &MaterialCoefficients::p23,     &MaterialCoefficients::p33,
      &MaterialCoefficients::f11,     &MaterialCoefficients::f12,     &MaterialCoefficients::f22};
  for (auto f : fields) {
    const CellArray& from = mc.*f;
    CellArray& to = sub.*f;
    for (int kk = 1; kk <= sny; ++kk) {
      const int k = g.y.parent[static_cast<std::size_t>(kk)];
      for (int jj = 1; jj <= snx; ++jj)
        to(jj, kk) = from(g.x.parent[static_cast<std::size_t>(jj)], k);
    }
  }
}

}  // namespace rp
