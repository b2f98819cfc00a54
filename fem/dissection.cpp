// Nested dissection of the grid's unknowns (numbering.hpp). Every unknown has
// a place on the grid in half-cell units: vertex (i, l) at (2i, 2l), the
// horizontal edge from it at (2i + 1, 2l), the vertical edge at (2i, 2l + 1).
// A cell's unknowns lie within x = 2i .. 2i + 2, so the unknowns on an even
// line x = c separate those with x < c from those with x > c (likewise in y).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fem/numbering.hpp"

namespace rp {

namespace {

struct Place {
  std::int32_t id;  // 0-based unknown
  std::int32_t x, y;
};

// Orders v[lo, hi): the two sides of a cut, each ordered the same way, then
// the cut; a piece that is small or cannot be cut keeps its order.
void dissect(std::vector<Place>& v, std::size_t lo, std::size_t hi, std::size_t leaf) {
  while (hi - lo > leaf) {
    int x0 = v[lo].x, x1 = x0, y0 = v[lo].y, y1 = y0;
    for (std::size_t k = lo; k < hi; ++k) {
      x0 = std::min(x0, v[k].x);
      x1 = std::max(x1, v[k].x);
      y0 = std::min(y0, v[k].y);
      y1 = std::max(y1, v[k].y);
    }
    // the even line nearest the middle of the longer side, strictly inside
    const bool across_x = x1 - x0 >= y1 - y0;
    const int a = across_x ? x0 : y0, b = across_x ? x1 : y1;
    int cut = (a + b) / 2;
    if (cut % 2 != 0) ++cut;
    if (cut >= b) cut -= 2;
    if (cut <= a) return;
    auto coord = [across_x](const Place& p) { return across_x ? p.x : p.y; };
    const auto first = v.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = v.begin() + static_cast<std::ptrdiff_t>(hi);
    const auto side2 =
        std::stable_partition(first, last, [&](const Place& p) { return coord(p) < cut; });
    const auto line =
        std::stable_partition(side2, last, [&](const Place& p) { return coord(p) > cut; });
    const std::size_t mid = static_cast<std::size_t>(side2 - v.begin());
    dissect(v, lo, mid, leaf);
    // the second side in this loop, the line stays last
    lo = mid;
    hi = static_cast<std::size_t>(line - v.begin());
  }
}

}  // namespace

std::vector<std::int32_t> dissection_order(int nx, int ny, TestKind test, int leaf) {
  const int n = unknowns(nx, ny, test);
  std::vector<Place> v;
  v.reserve(static_cast<std::size_t>(n));
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  auto put = [&](GridUnknown u, int i, int l, int x, int y) {
    const int g = global_number(u, i, l, nx, ny, test) - 1;
    if (seen[static_cast<std::size_t>(g)]) return;  // u3y = u1y at a top that shares them
    seen[static_cast<std::size_t>(g)] = 1;
    v.push_back({g, x, y});
  };
  for (int l = 1; l <= ny + 1; ++l) {
    for (int i = 1; i <= nx + 1; ++i) {
      for (GridUnknown u : {GridUnknown::u1x, GridUnknown::u1y, GridUnknown::u3x, GridUnknown::u3y})
        put(u, i, l, 2 * i, 2 * l);
      if (i <= nx) put(GridUnknown::w_horizontal, i, l, 2 * i + 1, 2 * l);
    }
    if (l <= ny)
      for (int i = 1; i <= nx + 1; ++i) put(GridUnknown::w_vertical, i, l, 2 * i, 2 * l + 1);
  }
  std::sort(v.begin(), v.end(), [](const Place& p, const Place& q) { return p.id < q.id; });
  dissect(v, 0, v.size(), static_cast<std::size_t>(std::max(1, leaf)));
  std::vector<std::int32_t> order(v.size());
  for (std::size_t k = 0; k < v.size(); ++k) order[k] = v[k].id;
  return order;
}

}  // namespace rp
