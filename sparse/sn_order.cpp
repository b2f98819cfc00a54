// Fill-reducing orders for the supernodal solver: minimum degree (md, the
// order zodrv gives) and nested dissection by METIS on the compressed graph,
// whose nodes are the groups of unknowns with the same neighbours (each
// unknown counted among its own neighbours).
#include <algorithm>
#include <cstdint>
#include <numeric>

#include "sparse/sn_internal.hpp"
#include "sparse/sparse_internal.hpp"

#ifdef RP_HAVE_METIS
#include <metis.h>
#endif

namespace rp {

namespace {

// Fills perm so that perm[k] is the 0-based index of the unknown eliminated k-th.
void minimum_degree(const YaleView& a, LargeVec<i32>& perm) {
  const int n = a.n;
  i64 upper = 0;
  for (int i = 0; i < n; ++i)
    for (i64 p = a.at(i); p < a.at(i + 1); ++p) upper += a.col(p) > i;
  // The room grows with the entries above the diagonal: n = 3 with 2 of them gives 3 + 4 + 2 = 9,
  // and iw then holds 2 * 9 + 3 + 1 = 22 places, cut into two lists of 9 and a tail of n + 1.
  const i64 list_cap = n + 2 * upper + 2;
  LargeVec<i32> iw(static_cast<std::size_t>(2 * list_cap + n + 1));
  LargeVec<i32> c(static_cast<std::size_t>(n) + 1), ic(c.size());
  int flag = 0;
  md(n, a.ia, a.ja, static_cast<int>(list_cap), iw.data(), iw.data() + list_cap,
     iw.data() + 2 * list_cap, c.data(), ic.data(), iw.data(), flag);
  perm.resize(static_cast<std::size_t>(n));
  // md counts from 1 in both place and value: c[1] = 5 becomes perm[0] = 4.
  for (int k = 0; k < n; ++k) perm[k] = c[k + 1] - 1;
}

// Scatters the bits of an index, so that sums over different sets of indices seldom agree.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

#ifdef RP_HAVE_METIS
// Groups of unknowns with equal closed neighbourhoods: group[i], and the
// members of each group in increasing order (member_at, member).
int compress(const YaleView& a, const SnSymbolic& s, LargeVec<i32>& group, LargeVec<i32>& member_at,
             LargeVec<i32>& member) {
  const int n = a.n;
  LargeVec<std::uint64_t> hash(static_cast<std::size_t>(n));
  LargeVec<i32> deg(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The unknown itself enters the hash and the degree, so two adjacent unknowns with the same
    // closed neighbourhood get equal values.
    std::uint64_t h = mix(static_cast<std::uint64_t>(i));
    int d = 1;
    for_neighbours(a, s, i, [&](int x, i64) {
      // A wrapping sum does not depend on the order in which the neighbours are visited.
      h += mix(static_cast<std::uint64_t>(x));
      ++d;
    });
    hash[i] = h;
    deg[i] = d;
  }
  LargeVec<i32> byhash(static_cast<std::size_t>(n));
  std::iota(byhash.begin(), byhash.end(), 0);
  std::sort(byhash.begin(), byhash.end(), [&](i32 x, i32 y) {
    return hash[x] != hash[y] ? hash[x] < hash[y] : deg[x] != deg[y] ? deg[x] < deg[y] : x < y;
  });
  group.assign(static_cast<std::size_t>(n), -1);
  LargeVec<i32> mark(static_cast<std::size_t>(n), -1);
  // representative of each group, in the order of the smallest member
  LargeVec<i32> reps;
  for (int b = 0; b < n;) {
    int e = b + 1;
    while (e < n && hash[byhash[e]] == hash[byhash[b]] && deg[byhash[e]] == deg[byhash[b]]) ++e;
    // Equal hash and degree only suggest equality, so one run may still split into several groups;
    // each ungrouped unknown opens one and collects its equals from the rest of the run.
    for (int u = b; u < e; ++u) {
      const int i = byhash[u];
      if (group[i] >= 0) continue;
      group[i] = static_cast<i32>(reps.size());
      reps.push_back(i);
      if (u + 1 == e) break;
      // Stamping with i itself makes older marks stale, so mark is never cleared between
      // representatives.
      mark[i] = i;
      for_neighbours(a, s, i, [&](int x, i64) { mark[x] = i; });
      for (int v = u + 1; v < e; ++v) {
        const int j = byhash[v];
        // Equal closed neighbourhoods contain each other's owners, so a j that is not a neighbour
        // of i cannot match.
        if (group[j] >= 0 || mark[j] != i) continue;
        bool same = true;
        // This tests only that j's neighbours lie within i's; with equal degrees that makes the
        // two sets equal.
        for_neighbours(a, s, j, [&](int x, i64) { same = same && (x == i || mark[x] == i); });
        if (same) group[j] = group[i];
      }
    }
    b = e;
  }
  // number the groups by their smallest member, so that the order does not
  // depend on the hash
  const int ng = static_cast<int>(reps.size());
  // For example, group = {1, 0, 1} becomes {0, 1, 0}.
  LargeVec<i32> renum(static_cast<std::size_t>(ng), -1);
  int next = 0;
  for (int i = 0; i < n; ++i)
    if (renum[group[i]] < 0) renum[group[i]] = next++;
  member_at.assign(static_cast<std::size_t>(ng) + 1, 0);
  for (int i = 0; i < n; ++i) {
    group[i] = renum[group[i]];
    ++member_at[group[i] + 1];
  }
  for (int g = 0; g < ng; ++g) member_at[g + 1] += member_at[g];
  member.resize(static_cast<std::size_t>(n));
  // A copy of the starts is advanced, so member_at stays valid for the caller.
  LargeVec<i32> fill(member_at.begin(), member_at.end() - 1);
  for (int i = 0; i < n; ++i) member[fill[group[i]]++] = i;
  return ng;
}

// Nested dissection of the compressed graph; false when METIS fails.
bool dissection(const YaleView& a, const SnSymbolic& s, LargeVec<i32>& perm, int& nodes) {
  const int n = a.n;
  LargeVec<i32> group, member_at, member;
  const int ng = compress(a, s, group, member_at, member);
  nodes = ng;
  LargeVec<idx_t> xadj(static_cast<std::size_t>(ng) + 1, 0), adj,
      vwgt(static_cast<std::size_t>(ng));
  LargeVec<i32> mark(static_cast<std::size_t>(ng), -1);
  for (int g = 0; g < ng; ++g) {
    vwgt[g] = member_at[g + 1] - member_at[g];
    // One member can stand for the group, because all of them have the same closed neighbourhood.
    const int rep = member[member_at[g]];
    for_neighbours(a, s, rep, [&](int x, i64) {
      const int h = group[x];
      // Skips loops and repeated edges: h may hold several neighbours of rep but gives one edge.
      if (h != g && mark[h] != g) {
        mark[h] = g;
        adj.push_back(h);
      }
    });
    xadj[g + 1] = static_cast<idx_t>(adj.size());
  }
  LargeVec<idx_t> mperm(static_cast<std::size_t>(ng)), miperm(mperm.size());
  if (adj.empty()) {
    std::iota(mperm.begin(), mperm.end(), 0);
  } else {
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    // A fixed seed keeps the order repeatable from run to run.
    options[METIS_OPTION_SEED] = 7;
    idx_t nv = ng;
    if (METIS_NodeND(&nv, xadj.data(), adj.data(), vwgt.data(), options, mperm.data(),
                     miperm.data()) != METIS_OK)
      return false;
  }
  perm.resize(static_cast<std::size_t>(n));
  int k = 0;
  // mperm[q] is the node placed q-th, and its unknowns stay together: mperm = {1, 0} with groups
  // {0, 2} and {1} gives perm = {1, 0, 2}.
  for (int q = 0; q < ng; ++q) {
    const idx_t g = mperm[q];
    for (int m = member_at[g]; m < member_at[g + 1]; ++m) perm[k++] = member[m];
  }
  return true;
}
#endif

}  // namespace

// Returns the number of graph nodes ordered: the groups for nested dissection, n for minimum
// degree, which also serves when METIS is absent or fails.
int sn_order(const YaleView& a, const SnSymbolic& s, SnOrdering o, LargeVec<i32>& perm) {
#ifdef RP_HAVE_METIS
  if (o == SnOrdering::nested_dissection) {
    int nodes = 0;
    if (dissection(a, s, perm, nodes)) return nodes;
  }
#else
  (void)s;
  (void)o;
#endif
  minimum_degree(a, perm);
  return a.n;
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

const char* sn_ordering_name(SnOrdering o) {
  return o == SnOrdering::minimum_degree ? "minimum degree" : "nested dissection";
}

}  // namespace rp
