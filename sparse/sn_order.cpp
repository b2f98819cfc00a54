// The supernodal solver's own order: minimum degree (md, the order zodrv
// gives) on the symmetrized pattern. A nested dissection comes from the
// caller as a given order (the grid's own, fem/dissection.cpp).
#include <cstdint>

#include "sparse/sn_internal.hpp"
#include "sparse/sparse_internal.hpp"

namespace rp {

void sn_order(const YaleView& a, LargeVec<i32>& perm) {
  const int n = a.n;
  i64 upper = 0;
  for (int i = 0; i < n; ++i)
    for (i64 p = a.at(i); p < a.at(i + 1); ++p) upper += a.col(p) > i;
  const i64 list_cap = n + 2 * upper + 2;
  LargeVec<i32> iw(static_cast<std::size_t>(2 * list_cap + n + 1));
  LargeVec<i32> c(static_cast<std::size_t>(n) + 1), ic(c.size());
  int flag = 0;
  md(n, a.ia, a.ja, static_cast<int>(list_cap), iw.data(), iw.data() + list_cap,
     iw.data() + 2 * list_cap, c.data(), ic.data(), iw.data(), flag);
  perm.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) perm[k] = c[k + 1] - 1;
}

// With n values, all in range and none repeated, each index occurs exactly once; {0, 0, 2} fails
// at the second 0.
bool sn_is_permutation(const std::vector<std::int32_t>& order, int n) {
  if (order.size() != static_cast<std::size_t>(n)) return false;
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (const std::int32_t k : order) {
    if (k < 0 || k >= n || seen[static_cast<std::size_t>(k)]) return false;
    seen[static_cast<std::size_t>(k)] = 1;
  }
  return true;
}

const char* ordering_name(Ordering o) {
  return o == Ordering::minimum_degree ? "minimum degree" : "given";
}

}  // namespace rp
