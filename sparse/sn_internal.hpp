// Internal routines of the supernodal solver (supernodal.hpp), shared by its
// files and reachable for tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "sparse/dense_kernels.hpp"
#include "sparse/supernodal.hpp"

namespace rp {

using i32 = std::int32_t;
using i64 = std::int64_t;

// 0-based views of a 1-based Yale matrix: row i (0-based) holds positions
// at(i) .. at(i+1)-1 (0-based), whose columns are col(p) (0-based).
struct YaleView {
  int n;
  const i32* ia;  // 1-based
  const i32* ja;  // 1-based
  i64 at(int i) const { return static_cast<i64>(ia[i + 1]) - 1; }
  int col(i64 p) const { return ja[p + 1] - 1; }
};

// Calls f(x, p) for every neighbour x != i of row i in the symmetrized
// pattern: the entries A(i, x) at p, then the entries A(x, i) (at p) that have
// no partner A(i, x).
template <class F>
inline void for_neighbours(const YaleView& a, const SnSymbolic& s, int i, F&& f) {
  for (i64 p = a.at(i); p < a.at(i + 1); ++p) {
    const int x = a.col(p);
    if (x != i) f(x, p);
  }
  for (i64 q = s.lonly_at[i]; q < s.lonly_at[i + 1]; ++q) f(s.lonly_row[q], s.lonly_pos[q]);
}

// Runs fn(ctx, t) for t = 0 .. parts-1 side by side, t = 0 on the caller's
// thread, the others on threads the calling thread keeps between calls
// (sn_pool.cpp); returns when all are done.
void sn_run_parts(int parts, void (*fn)(void*, int), void* ctx);

// Runs f(t) on threads threads at once (t = 0 on the caller's).
template <class F>
void sn_on_threads(int threads, F&& f) {
  using Fn = std::remove_reference_t<F>;
  sn_run_parts(
      threads, [](void* c, int t) { (*static_cast<Fn*>(c))(t); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// The threads that share a pass over the values of A: all of the plan's
// when A is large enough to pay for them.
inline int sn_value_threads(const SnSymbolic& s) {
  return s.ah_at.empty() || s.ah_at[s.n] < (i64{1} << 18) ? 1 : std::max(1, s.threads);
}

// The pattern step of sn_analyse: checks the rows (flag n + r, 2n + r) and
// fills tpos and the lonly lists of s.
void sn_pattern(const YaleView& a, SnSymbolic& s);

// The minimum-degree order of the pattern: perm[k] = the unknown placed k-th
// (0-based).
void sn_order(const YaleView& a, LargeVec<i32>& perm);

// Whether order holds every number 0 .. n-1 once.
bool sn_is_permutation(const std::vector<std::int32_t>& order, int n);

// U z = y in place (y in the new order), with U in num: the triangles in lx
// when L is kept, else in dx.
void sn_back_substitute(const SnSymbolic& s, const SnNumeric& num, cplx* y);

// Sets num.symmetric and the one-way couplings from the values of A in
// arrowhead order (v), see SnNumeric; threads share the columns (the
// couplings listed in column order whatever their number).
void sn_find_symmetry(const SnSymbolic& s, const cplx* v, SnNumeric& num, int threads = 1);
// y[r] -= M(r, k) y[k] / M(k, k) for every one-way coupling (new order).
void sn_one_way_loads(const SnNumeric& num, cplx* y);

// Dense factorization of one front (sn_front.cpp): the ns pivots of the
// lpanel p ((ns + ms) x ns), the upanel q (ms x ns) and the update block c
// (ms x ms), see supernodal.hpp. rowmax[j] bounds pivot j (negligible when
// |pivot| <= tol * rowmax[j], rowmax finite). Returns -1, or the first pivot
// that fails. Scratch: the kernels' packing buffers. With workers > 1 the
// update block is split by columns between that many threads (packs holds
// their buffers, two per thread). With symmetric, the front is symmetric,
// M = L D L^T: only its lower triangle is read (the pivot columns in p, the
// update block c), p and q are left as for the LU (U = D L^T: q = L21 D, the
// upper triangle of the diagonal block D L11^T) and only the lower triangle
// of c is updated.
struct FrontScratch {
  std::vector<double*> apack, bpack;  // per thread, of dense_apack_doubles / _bpack_doubles
};
// The steps between the kernels (the scaling by D) are shared by the
// workers when they take at least shared_entries entries.
int sn_factor_front(int ns, int ms, cplx* p, cplx* q, cplx* c, const double* rowmax, double tol,
                    const DenseKernels& k, FrontScratch& scratch, int workers,
                    bool symmetric = false, double shared_entries = 65536.0);

}  // namespace rp
