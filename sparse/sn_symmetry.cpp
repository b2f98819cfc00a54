// Whether a matrix can take the symmetric factorization: M = A(perm, perm)
// is complex symmetric (M(r, c) == M(c, r), not conjugated) once the rows
// whose only nonzero is their diagonal are set apart. Such a row k fixes
// z_k = b_k / M(k, k) on its own; an entry M(r, k) of another row is then a
// known load (b_r -= M(r, k) z_k), a one-way coupling, and leaves the rest
// symmetric. Finite-element systems with fixed unknowns have this shape.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/sn_internal.hpp"

namespace rp {

namespace {

bool is_zero(cplx v) { return v.real() == 0.0 && v.imag() == 0.0; }

}  // namespace

void sn_find_symmetry(const SnSymbolic& s, const cplx* v, SnNumeric& num, int threads) {
  const int n = s.n;
  threads = std::max(1, threads);
  auto no_couplings = [&num] {
    num.ow_row.clear();
    num.ow_col.clear();
    num.ow_val.clear();
    num.ow_diag.clear();
    num.ow_pos.clear();
  };
  num.symmetric = false;
  no_couplings();
  // the columns of thread t: cut[t] .. cut[t+1]-1
  std::vector<int> cut(static_cast<std::size_t>(threads) + 1);
  for (int t = 0; t <= threads; ++t) cut[t] = static_cast<int>(static_cast<i64>(n) * t / threads);
  // the rows of M with no nonzero beside the diagonal, and every diagonal
  // (a row is marked by the thread of any column it has an entry in: each
  // mark writes the same value, atomically)
  std::vector<char> alone(static_cast<std::size_t>(n), 1);
  std::vector<cplx> diag(static_cast<std::size_t>(n), cplx(0.0, 0.0));
  sn_on_threads(threads, [&](int t) {
    for (int c = cut[t]; c < cut[t + 1]; ++c) {
      for (i64 e = s.ah_at[c]; e < s.ah_at[c + 1]; ++e) {
        const i32 d = s.ah_dst[e];
        if (d == c) {
          diag[c] = v[e];
          continue;
        }
        // entry (d, c) of L, or (c, r) of U: its row is d, or c
        if (!is_zero(v[e]))
          __atomic_store_n(&alone[static_cast<std::size_t>(d >= 0 ? d : c)], 0, __ATOMIC_RELAXED);
      }
    }
  });
  // Column by column of the arrowhead: the entries of U in column c (row c
  // of M) by their column r, then each entry (d, c) of L against its
  // partner (c, d). Each thread lists the couplings of its columns; the
  // lists join in column order.
  struct Couplings {
    std::vector<i32> row, col;
    std::vector<i64> pos;
    bool ok = true;
  };
  std::vector<Couplings> found(static_cast<std::size_t>(threads));
  sn_on_threads(threads, [&](int t) {
    Couplings& out = found[t];
    // per thread: the entry of U of each column r in column c (its place
    // from the column's first entry, -1: none), and whether it is paired
    std::vector<i32> upos(static_cast<std::size_t>(n), -1);
    std::vector<char> paired(static_cast<std::size_t>(n), 0);
    auto one_way = [&](int r, int k, i64 e) {
      if (e < 0 || is_zero(v[e])) return;
      out.row.push_back(r);
      out.col.push_back(k);
      out.pos.push_back(e);
    };
    // Compares M(r, k), at ea, and M(k, r), at eb (-1: not stored, zero);
    // false when the pair breaks the symmetry.
    auto pair_ok = [&](int r, int k, i64 ea, i64 eb) {
      if (alone[r] && alone[k]) return true;  // both zero (diagonals apart)
      if (alone[k]) {                         // M(k, r) is zero; M(r, k) couples row r to z_k
        one_way(r, k, ea);
        return true;
      }
      if (alone[r]) {
        one_way(k, r, eb);
        return true;
      }
      const cplx a = ea >= 0 ? v[ea] : cplx(0.0, 0.0), b = eb >= 0 ? v[eb] : cplx(0.0, 0.0);
      return a == b;
    };
    bool& ok = out.ok;
    for (int c = cut[t]; c < cut[t + 1] && ok; ++c) {
      const i64 lo = s.ah_at[c], hi = s.ah_at[c + 1];
      for (i64 e = lo; e < hi; ++e)
        if (s.ah_dst[e] < 0)
          upos[static_cast<std::size_t>(-s.ah_dst[e] - 1)] = static_cast<i32>(e - lo);
      for (i64 e = lo; e < hi && ok; ++e) {
        const i32 d = s.ah_dst[e];
        if (d <= c) continue;  // the diagonal, or an entry of U
        const i32 at = upos[static_cast<std::size_t>(d)];
        const i64 u = at >= 0 ? lo + at : -1;
        if (u >= 0) paired[static_cast<std::size_t>(d)] = 1;
        ok = pair_ok(d, c, e, u);
      }
      for (i64 e = lo; e < hi && ok; ++e) {
        const i32 d = s.ah_dst[e];
        if (d >= 0) continue;
        const int r = -d - 1;
        if (!paired[static_cast<std::size_t>(r)]) ok = pair_ok(c, r, e, -1);
        upos[static_cast<std::size_t>(r)] = -1;
        paired[static_cast<std::size_t>(r)] = 0;
      }
    }
  });
  for (const Couplings& f : found)
    if (!f.ok) return;
  for (const Couplings& f : found)
    for (std::size_t q = 0; q < f.row.size(); ++q) {
      num.ow_row.push_back(f.row[q]);
      num.ow_col.push_back(f.col[q]);
      num.ow_val.push_back(v[f.pos[q]]);
      num.ow_diag.push_back(diag[f.col[q]]);
      num.ow_pos.push_back(f.pos[q]);
    }
  num.symmetric = true;
}

void sn_one_way_loads(const SnNumeric& num, cplx* y) {
  for (std::size_t t = 0; t < num.ow_row.size(); ++t) {
    const int k = num.ow_col[t];
    const cplx zk = y[k] / num.ow_diag[t];
    y[num.ow_row[t]] -= num.ow_val[t] * zk;
  }
}

}  // namespace rp
