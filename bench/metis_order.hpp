// A METIS nested-dissection order of a pattern, for the benchmarks (Debian:
// libmetis-dev; the programs order by the grid's own dissection): the order
// MUMPS is given, and the comparison of bench_orderings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#ifdef RP_HAVE_METIS
#include <metis.h>
#endif

namespace rp_bench {

// Whether the benchmarks were built with METIS.
#ifdef RP_HAVE_METIS
inline constexpr bool kHaveMetis = true;
#else
inline constexpr bool kHaveMetis = false;
#endif

// The METIS order of the graph of A + A^T without the diagonal, for a
// pattern of order n stored by columns or rows (0-based: entries at[j] ..
// at[j+1]-1 of index): order[k] is the unknown eliminated k-th, and
// position[i] the place of unknown i. False when METIS fails or is not built
// in.
inline bool metis_order(int n, const std::int32_t* at, const std::int32_t* index,
                        std::vector<std::int32_t>& order, std::vector<std::int32_t>& position) {
#ifdef RP_HAVE_METIS
  std::vector<std::vector<idx_t>> adj(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    for (std::int32_t p = at[j]; p < at[j + 1]; ++p)
      if (index[p] != j) {
        adj[j].push_back(index[p]);
        adj[index[p]].push_back(j);
      }
  std::vector<idx_t> xadj(static_cast<std::size_t>(n) + 1, 0), list;
  for (int j = 0; j < n; ++j) {
    std::sort(adj[j].begin(), adj[j].end());
    adj[j].erase(std::unique(adj[j].begin(), adj[j].end()), adj[j].end());
    list.insert(list.end(), adj[j].begin(), adj[j].end());
    xadj[j + 1] = static_cast<idx_t>(list.size());
    std::vector<idx_t>().swap(adj[j]);
  }
  std::vector<idx_t> mperm(static_cast<std::size_t>(n)), miperm(mperm.size());
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  idx_t nv = n;
  if (METIS_NodeND(&nv, xadj.data(), list.data(), nullptr, options, mperm.data(), miperm.data()) !=
      METIS_OK)
    return false;
  order.assign(mperm.begin(), mperm.end());
  position.assign(miperm.begin(), miperm.end());
  return true;
#else
  (void)n;
  (void)at;
  (void)index;
  (void)order;
  (void)position;
  return false;
#endif
}

}  // namespace rp_bench
