// The symbolic step of the supernodal solver: order, elimination tree and its
// postorder, column counts, relaxed supernodes, their row lists and the
// offsets of the factors and of the update-block stacks.
#include <algorithm>
#include <chrono>
#include <numeric>

#include "sparse/sn_internal.hpp"

namespace rp {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Elimination tree of the symmetrized pattern in the order perm (Liu's
// algorithm with path compression).
LargeVec<i32> etree(const YaleView& a, const SnSymbolic& s, const LargeVec<i32>& perm,
                    const LargeVec<i32>& iperm) {
  const int n = a.n;
  LargeVec<i32> parent(static_cast<std::size_t>(n), -1), ancestor(parent.size(), -1);
  for (int k = 0; k < n; ++k) {
    for_neighbours(a, s, perm[k], [&](int x, i64) {
      for (int i = iperm[x]; i != -1 && i < k;) {
        const int next = ancestor[i];
        ancestor[i] = k;
        if (next == -1) parent[i] = k;
        i = next;
      }
    });
  }
  return parent;
}

// Postorder of a forest: children visited in increasing order.
LargeVec<i32> postorder(const LargeVec<i32>& parent) {
  const int n = static_cast<int>(parent.size());
  LargeVec<i32> head(static_cast<std::size_t>(n), -1), next(head.size(), -1), post;
  post.reserve(static_cast<std::size_t>(n));
  for (int j = n - 1; j >= 0; --j) {
    if (parent[j] == -1) continue;
    next[j] = head[parent[j]];
    head[parent[j]] = j;
  }
  LargeVec<i32> stack;
  for (int r = 0; r < n; ++r) {
    if (parent[r] != -1) continue;
    stack.push_back(r);
    while (!stack.empty()) {
      const int j = stack.back();
      const int c = head[j];
      if (c == -1) {
        stack.pop_back();
        post.push_back(j);
      } else {
        head[j] = next[c];
        stack.push_back(c);
      }
    }
  }
  return post;
}

// Column counts of L (diagonal included) of the symmetrized pattern in the
// postordered numbering (Gilbert, Ng and Peyton: row subtrees by their
// leaves, overlaps at least common ancestors).
LargeVec<i32> column_counts(const YaleView& a, const SnSymbolic& s, const LargeVec<i32>& parent) {
  const int n = a.n;
  LargeVec<i32> first(static_cast<std::size_t>(n), -1), delta(first.size(), 0),
      maxfirst(first.size(), -1), prevleaf(first.size(), -1), ancestor(first.size());
  for (int k = 0; k < n; ++k) {
    int j = k;
    delta[j] = first[j] == -1 ? 1 : 0;
    for (; j != -1 && first[j] == -1; j = parent[j]) first[j] = k;
  }
  std::iota(ancestor.begin(), ancestor.end(), 0);
  for (int j = 0; j < n; ++j) {
    if (parent[j] != -1) --delta[parent[j]];
    for_neighbours(a, s, s.perm[j], [&](int x, i64) {
      const int i = s.iperm[x];
      if (i <= j || first[j] <= maxfirst[i]) return;
      maxfirst[i] = first[j];
      const int jprev = prevleaf[i];
      prevleaf[i] = j;
      ++delta[j];
      if (jprev == -1) return;
      int q = jprev;
      while (q != ancestor[q]) q = ancestor[q];
      for (int t = jprev; t != q;) {
        const int up = ancestor[t];
        ancestor[t] = q;
        t = up;
      }
      --delta[q];
    });
    if (parent[j] != -1) ancestor[j] = parent[j];
  }
  for (int j = 0; j < n; ++j)
    if (parent[j] != -1) delta[parent[j]] += delta[j];
  return delta;
}

// Entries stored for a supernode of ns columns and ms rows below.
i64 stored_entries(i64 ns, i64 ms) { return ns * ns + 2 * ns * ms; }

// The final order: the order asked for (the caller's, or minimum degree), its
// elimination tree and the tree's postorder, which keeps every subtree's
// columns together. Sets s.perm, s.iperm; returns the tree in the new order.
LargeVec<i32> order_and_tree(const YaleView& a, const SnOptions& opt, SnSymbolic& s) {
  const int n = a.n;
  const auto t_order = std::chrono::steady_clock::now();
  LargeVec<i32> perm0, iperm0(static_cast<std::size_t>(n));
  s.order_given = opt.ordering == Ordering::given && sn_is_permutation(opt.given_order, n);
  if (s.order_given)
    perm0.assign(opt.given_order.begin(), opt.given_order.end());
  else
    sn_order(a, perm0);
  s.order_seconds = seconds_since(t_order);
  for (int k = 0; k < n; ++k) iperm0[perm0[k]] = k;
  const LargeVec<i32> parent0 = etree(a, s, perm0, iperm0);
  const LargeVec<i32> post = postorder(parent0);
  s.perm.resize(static_cast<std::size_t>(n));
  s.iperm.resize(static_cast<std::size_t>(n));
  LargeVec<i32> parent(static_cast<std::size_t>(n), -1);
  LargeVec<i32> inv(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) inv[post[k]] = k;
  for (int k = 0; k < n; ++k) {
    s.perm[k] = perm0[post[k]];
    s.iperm[s.perm[k]] = k;
    parent[k] = parent0[post[k]] == -1 ? -1 : inv[parent0[post[k]]];
  }
  return parent;
}

// Fundamental supernodes: chains j -> j+1 of the tree along which the
// structure shrinks by the diagonal only.
struct Fundamental {
  LargeVec<i32> first;          // first column of each, then n
  LargeVec<i64> ns, ms, truth;  // columns, rows below, true entries
  LargeVec<i32> parent, of;     // parent supernode; the supernode of each column
  int count() const { return static_cast<int>(ns.size()); }
};

Fundamental fundamental_supernodes(const LargeVec<i32>& parent, const LargeVec<i32>& count) {
  const int n = static_cast<int>(parent.size());
  Fundamental f;
  for (int j = 0; j < n; ++j) {
    const bool joins = j > 0 && parent[j - 1] == j && count[j - 1] == count[j] + 1;
    if (!joins) f.first.push_back(j);
  }
  const int nf = static_cast<int>(f.first.size());
  f.first.push_back(n);
  f.ns.resize(static_cast<std::size_t>(nf));
  f.ms.resize(f.ns.size());
  f.truth.resize(f.ns.size());
  f.parent.assign(static_cast<std::size_t>(nf), -1);
  f.of.resize(static_cast<std::size_t>(n));
  for (int g = 0; g < nf; ++g) {
    f.ns[g] = f.first[g + 1] - f.first[g];
    f.ms[g] = count[f.first[g + 1] - 1] - 1;
    i64 t = 0;
    for (int j = f.first[g]; j < f.first[g + 1]; ++j) {
      f.of[j] = g;
      t += 2 * static_cast<i64>(count[j]) - 1;
    }
    f.truth[g] = t;
  }
  for (int g = 0; g < nf; ++g) {
    const int last = f.first[g + 1] - 1;
    f.parent[g] = parent[last] == -1 ? -1 : f.of[parent[last]];
  }
  return f;
}

// Relaxed supernodes: a child that ends right before its parent is merged
// into it while the explicit zeros stay few (the rules of opt). merged[g]:
// fundamental supernode g is absorbed into its parent.
LargeVec<char> relax(const Fundamental& f, const SnOptions& opt) {
  const int nf = f.count();
  LargeVec<char> merged(static_cast<std::size_t>(nf), 0);
  LargeVec<i64> m_ns(f.ns), m_true(f.truth);  // of the node that starts at g's group
  // first fundamental node of the group ending at g
  LargeVec<i32> start(static_cast<std::size_t>(nf));
  std::iota(start.begin(), start.end(), 0);
  for (int g = 1; g < nf; ++g) {
    // the child right before g, as merged so far (its group ends at g-1)
    const int c = g - 1;
    if (f.parent[c] != g) continue;
    const int h0 = start[c];
    const i64 ns = m_ns[h0] + f.ns[g], ms = f.ms[g];
    const i64 stored = stored_entries(ns, ms);
    const i64 truth = m_true[h0] + f.truth[g];
    const double zeros = static_cast<double>(stored - truth) / static_cast<double>(stored);
    bool ok = ns <= opt.relax_cols[0];
    for (int r = 0; r < 3 && !ok; ++r)
      if (ns <= opt.relax_cols[r]) ok = zeros <= opt.relax_zeros[r];
    if (!ok && ns > opt.relax_cols[2]) ok = zeros <= opt.relax_zeros_large;
    if (!ok) continue;
    for (int h = h0; h <= c; ++h) merged[h] = 1;
    start[g] = h0;
    m_ns[h0] = ns;
    m_true[h0] = truth;
  }
  return merged;
}

// The supernodes (groups g .. h of fundamental ones with merged[g .. h-1] and
// not merged[h]) and their tree: s.first, s.parent, s.child_at, s.child.
void supernode_tree(const Fundamental& f, const LargeVec<char>& merged, const LargeVec<i32>& parent,
                    SnSymbolic& s) {
  const int n = static_cast<int>(parent.size());
  const int nf = f.count();
  s.first.clear();
  LargeVec<i32> group_of(static_cast<std::size_t>(nf));
  for (int g = 0; g < nf; ++g) {
    if (g == 0 || !merged[g - 1]) s.first.push_back(f.first[g]);
    group_of[g] = static_cast<i32>(s.first.size()) - 1;
  }
  const int ns_count = static_cast<int>(s.first.size());
  s.nsuper = ns_count;
  s.first.push_back(n);
  s.parent.assign(static_cast<std::size_t>(ns_count), -1);
  for (int sn = 0; sn < ns_count; ++sn) {
    const int last = s.first[sn + 1] - 1;
    s.parent[sn] = parent[last] == -1 ? -1 : group_of[f.of[parent[last]]];
  }
  s.child_at.assign(static_cast<std::size_t>(ns_count) + 1, 0);
  for (int sn = 0; sn < ns_count; ++sn)
    if (s.parent[sn] != -1) ++s.child_at[s.parent[sn] + 1];
  for (int sn = 0; sn < ns_count; ++sn) s.child_at[sn + 1] += s.child_at[sn];
  s.child.resize(static_cast<std::size_t>(s.child_at[ns_count]));
  LargeVec<i32> fill(s.child_at.begin(), s.child_at.end() - 1);
  for (int sn = 0; sn < ns_count; ++sn)
    if (s.parent[sn] != -1) s.child[fill[s.parent[sn]]++] = sn;
}

// Row lists: the rows below a supernode are those of its columns in A and
// those of its children's lists, beyond its last column.
void row_lists(const YaleView& a, SnSymbolic& s) {
  const int n = a.n;
  s.rows_at.assign(static_cast<std::size_t>(s.nsuper) + 1, 0);
  s.rows.clear();
  LargeVec<i32> mark(static_cast<std::size_t>(n), -1);
  LargeVec<i32> list;
  auto add = [&](int r, int sn, int l) {
    if (r > l && mark[r] != sn) {
      mark[r] = sn;
      list.push_back(r);
    }
  };
  for (int sn = 0; sn < s.nsuper; ++sn) {
    const int f = s.first[sn], l = s.first[sn + 1] - 1;
    list.clear();
    for (int j = f; j <= l; ++j)
      for_neighbours(a, s, s.perm[j], [&](int x, i64) { add(s.iperm[x], sn, l); });
    for (int q = s.child_at[sn]; q < s.child_at[sn + 1]; ++q) {
      const int c = s.child[q];
      for (i64 p = s.rows_at[c]; p < s.rows_at[c + 1]; ++p) add(s.rows[p], sn, l);
    }
    std::sort(list.begin(), list.end());
    s.rows.insert(s.rows.end(), list.begin(), list.end());
    s.rows_at[sn + 1] = static_cast<i64>(s.rows.size());
  }
}

// The entries of A in arrowhead order: column c takes its diagonal, the
// entries of its row to the right (U) and their partners below (L). The
// pattern step's lists are released after.
void arrowhead_order(const YaleView& a, SnSymbolic& s) {
  const int n = a.n;
  s.ah_at.assign(static_cast<std::size_t>(n) + 1, 0);
  s.ah_src.resize(s.tpos.size());
  s.ah_dst.resize(s.tpos.size());
  i64 q = 0;
  for (int c = 0; c < n; ++c) {
    const int i = s.perm[c];
    for (i64 p = a.at(i); p < a.at(i + 1); ++p) {
      const int r = s.iperm[a.col(p)];
      if (r < c) continue;
      s.ah_src[q] = static_cast<i32>(p);
      s.ah_dst[q++] = r == c ? c : -(r + 1);
      const i32 tp = s.tpos[p];
      if (r > c && tp >= 0) {
        s.ah_src[q] = tp;
        s.ah_dst[q++] = r;
      }
    }
    for (i64 t = s.lonly_at[i]; t < s.lonly_at[i + 1]; ++t) {
      const int r = s.iperm[s.lonly_row[t]];
      if (r < c) continue;
      s.ah_src[q] = s.lonly_pos[t];
      s.ah_dst[q++] = r;
    }
    s.ah_at[c + 1] = q;
  }
  s.tpos = LargeVec<i32>();
  s.lonly_at = LargeVec<i64>();
  s.lonly_row = LargeVec<i32>();
  s.lonly_pos = LargeVec<i32>();
}

// Offsets of the panels and the counts: entries, stored entries, operations.
void panel_offsets(const LargeVec<i32>& count, SnSymbolic& s) {
  const int ns_count = s.nsuper;
  s.l_at.assign(static_cast<std::size_t>(ns_count) + 1, 0);
  s.u_at.assign(static_cast<std::size_t>(ns_count) + 1, 0);
  s.d_at.assign(static_cast<std::size_t>(ns_count) + 1, 0);
  s.max_lpanel = 0;
  s.madds = 0;
  s.madds_sym = 0;
  s.max_front = 0;
  for (int sn = 0; sn < ns_count; ++sn) {
    const i64 ns = s.first[sn + 1] - s.first[sn];
    const i64 ms = s.rows_at[sn + 1] - s.rows_at[sn];
    s.l_at[sn + 1] = s.l_at[sn] + (ns + ms) * ns;
    s.u_at[sn + 1] = s.u_at[sn] + ms * ns;
    s.d_at[sn + 1] = s.d_at[sn] + ns * (ns + 1) / 2;
    s.max_lpanel = std::max(s.max_lpanel, (ns + ms) * ns);
    s.max_front = std::max<int>(s.max_front, static_cast<int>(ns + ms));
    for (i64 j = 0; j < ns; ++j) {
      const double rest = static_cast<double>(ns + ms - 1 - j);
      s.madds += rest * rest;
      s.madds_sym += rest * (rest + 1) / 2;
    }
  }
  s.l_entries = 0;
  for (const i32 c : count) s.l_entries += c;
  s.u_entries = s.l_entries;  // the pattern is symmetric: U mirrors L
  s.stored = s.l_at[ns_count] + s.u_at[ns_count];
  s.stored_u = s.d_at[ns_count] + s.u_at[ns_count];
}

// The thread plan: the work of each subtree; the largest subtrees are split
// until there are enough of them, then given out, heaviest first, to the
// least loaded worker (s.worker; -1 for the top of the tree).
void thread_plan(int threads, SnSymbolic& s) {
  const int ns_count = s.nsuper;
  s.threads = std::max(1, threads);
  s.worker.assign(static_cast<std::size_t>(ns_count), -1);
  if (s.threads == 1) return;
  LargeVec<double> work(static_cast<std::size_t>(ns_count), 0.0);
  for (int sn = 0; sn < ns_count; ++sn) {
    const double ns = s.first[sn + 1] - s.first[sn];
    const double ms = static_cast<double>(s.rows_at[sn + 1] - s.rows_at[sn]);
    work[sn] += ns * (ns + ms) * (ns + ms) + ms * ms;
    if (s.parent[sn] != -1) work[s.parent[sn]] += work[sn];
  }
  LargeVec<i32> pool;
  for (int sn = 0; sn < ns_count; ++sn)
    if (s.parent[sn] == -1) pool.push_back(sn);
  const std::size_t want = static_cast<std::size_t>(4 * s.threads);
  for (int step = 0; step < 64 && pool.size() < want; ++step) {
    auto heaviest =
        std::max_element(pool.begin(), pool.end(), [&](i32 x, i32 y) { return work[x] < work[y]; });
    const int h = *heaviest;
    if (s.child_at[h + 1] == s.child_at[h]) break;
    pool.erase(heaviest);
    for (int q = s.child_at[h]; q < s.child_at[h + 1]; ++q) pool.push_back(s.child[q]);
  }
  std::sort(pool.begin(), pool.end(),
            [&](i32 x, i32 y) { return work[x] != work[y] ? work[x] > work[y] : x < y; });
  LargeVec<double> load(static_cast<std::size_t>(s.threads), 0.0);
  for (int r : pool) {
    const int w = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    load[w] += work[r];
    // the whole subtree of r: the supernodes first(r's subtree) .. r
    int lo = r;
    while (s.child_at[lo + 1] > s.child_at[lo]) lo = s.child[s.child_at[lo]];
    for (int sn = lo; sn <= r; ++sn) s.worker[sn] = w;
  }
}

// The stacks of update blocks: stack 0 for the top (and everything with one
// thread), stack w+1 for worker w's subtrees; each stack is a postorder
// stack: a supernode's children's blocks lie on top of it, its block is built
// above them and moved down to where the first of them began.
void update_stacks(SnSymbolic& s) {
  const int ns_count = s.nsuper;
  const int stacks = s.threads > 1 ? s.threads + 1 : 1;
  s.stack_size.assign(static_cast<std::size_t>(stacks), 0);
  s.cb_at.assign(static_cast<std::size_t>(ns_count), 0);
  s.cb_build.assign(static_cast<std::size_t>(ns_count), 0);
  s.cb_stack.assign(static_cast<std::size_t>(ns_count), 0);
  LargeVec<i64> top(static_cast<std::size_t>(stacks), 0);
  for (int sn = 0; sn < ns_count; ++sn) {
    const int st = s.worker[sn] < 0 ? 0 : s.worker[sn] + 1;
    const i64 ms = s.rows_at[sn + 1] - s.rows_at[sn];
    const i64 cb = ms * (ms + 1);  // the block and one column for a right-hand side
    i64 base = top[st];
    for (int q = s.child_at[sn]; q < s.child_at[sn + 1]; ++q) {
      const int c = s.child[q];
      if (s.cb_stack[c] == st) base = std::min(base, s.cb_at[c]);
    }
    s.cb_stack[sn] = st;
    s.cb_build[sn] = top[st];
    s.cb_at[sn] = base;
    s.stack_size[st] = std::max(s.stack_size[st], top[st] + cb);
    top[st] = base + cb;
  }
}

// The place of the values of A in the upanels' array: a supernode's upanel
// is written after its own values are read and must not reach the values of
// a supernode factorized later; with several threads the workers' subtrees
// (in any order) stay below all the values.
void values_place(SnSymbolic& s) {
  s.values_at = 0;
  for (int sn = 0; sn < s.nsuper; ++sn) {
    const i64 end = s.u_at[sn + 1];
    s.values_at = std::max(s.values_at, s.worker[sn] >= 0 ? end : end - s.ah_at[s.first[sn]]);
  }
  s.ux_size = std::max(s.u_at[s.nsuper], s.values_at + s.ah_at[s.n]);
}

}  // namespace

void sn_analyse(int n, const std::int32_t* ia, const std::int32_t* ja, const SnOptions& opt,
                SnSymbolic& s) {
  const auto t0 = std::chrono::steady_clock::now();
  s = SnSymbolic{};
  s.n = n;
  const YaleView a{n, ia, ja};
  sn_pattern(a, s);
  if (s.flag != 0) return;
  const LargeVec<i32> parent = order_and_tree(a, opt, s);
  const LargeVec<i32> count = column_counts(a, s, parent);
  const Fundamental fundamental = fundamental_supernodes(parent, count);
  supernode_tree(fundamental, relax(fundamental, opt), parent, s);
  row_lists(a, s);
  arrowhead_order(a, s);
  panel_offsets(count, s);
  thread_plan(opt.threads, s);
  update_stacks(s);
  values_place(s);
  s.analyse_seconds = seconds_since(t0);
}

double sn_numeric_bytes(const SnSymbolic& s, bool keep_l) {
  double b = static_cast<double>(keep_l ? s.stored : s.stored_u) * sizeof(cplx);
  if (!keep_l)
    b += static_cast<double>(s.threads) * static_cast<double>(s.max_lpanel) * sizeof(cplx);
  for (const i64 t : s.stack_size) b += static_cast<double>(t) * sizeof(cplx);
  // the values of A beyond the upanels, row bounds, the solve's vector, per
  // thread the row map and packing buffers
  // (a record left incomplete by a refused request has no offsets yet)
  const i64 upanels = s.u_at.size() > static_cast<std::size_t>(s.nsuper) ? s.u_at[s.nsuper] : 0;
  b += static_cast<double>(s.ux_size - upanels) * sizeof(cplx);
  b += static_cast<double>(s.n) * (8 + 16);
  b += static_cast<double>(s.threads) * (4.0 * s.n + 8.0e6);
  return b;
}

double sn_symbolic_bytes(const SnSymbolic& s) {
  return 16.0 * s.n + 8.0 * static_cast<double>(s.ah_src.size()) +
         4.0 * static_cast<double>(s.rows.size()) + 64.0 * s.nsuper;
}

}  // namespace rp
