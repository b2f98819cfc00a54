// Forward and back substitution on the supernodes.
#include <vector>

#include "core/complex_ops.hpp"
#include "sparse/sn_internal.hpp"

namespace rp {

void sn_solve(const SnSymbolic& s, const SnNumeric& num, const cplx* b, cplx* z) {
  const int n = s.n;
  LargeVec<cplx> y(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) y[k] = b[s.perm[k] + 1];
  if (num.sym_used) sn_one_way_loads(num, y.data());
  // L y = b: each supernode's unit lower triangle, then its rows below
  for (int sn = 0; sn < s.nsuper; ++sn) {
    const int f = s.first[sn];
    const int ns = s.first[sn + 1] - f;
    const int ms = static_cast<int>(s.rows_at[sn + 1] - s.rows_at[sn]);
    const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(ns) + ms;
    const cplx* p = num.lx.data() + s.l_at[sn];
    const i32* rows = s.rows.data() + s.rows_at[sn];
    cplx* ys = y.data() + f;
    for (int j = 0; j < ns; ++j) {
      const cplx yj = ys[j];
      const cplx* col = p + j * ld;
      for (int i = j + 1; i < ns; ++i) ys[i] = ys[i] - col[i] * yj;
      for (int r = 0; r < ms; ++r) y[rows[r]] = y[rows[r]] - col[ns + r] * yj;
    }
  }
  sn_back_substitute(s, num, y.data());
  for (int k = 0; k < n; ++k) z[s.perm[k] + 1] = y[k];
}

namespace {

// U z = y for supernode sn (the rows right of its diagonal block first, then
// its upper triangle with the pivots, in the lpanel or packed by columns
// when L is not kept); reads y below the supernode, writes its own rows.
void back_substitute_supernode(const SnSymbolic& s, const SnNumeric& num, int sn, cplx* y) {
  const int f = s.first[sn];
  const int ns = s.first[sn + 1] - f;
  const int ms = static_cast<int>(s.rows_at[sn + 1] - s.rows_at[sn]);
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(ns) + ms;
  const cplx* q = num.ux.data() + s.u_at[sn];
  const i32* rows = s.rows.data() + s.rows_at[sn];
  cplx* ys = y + f;
  for (int j = 0; j < ns; ++j) {
    cplx t = ys[j];
    const cplx* qj = q + static_cast<std::ptrdiff_t>(j) * ms;
    for (int r = 0; r < ms; ++r) t = t - qj[r] * y[rows[r]];
    ys[j] = t;
  }
  for (int j = ns - 1; j >= 0; --j) {
    const cplx* col =
        num.has_l ? num.lx.data() + s.l_at[sn] + j * ld
                  : num.dx.data() + s.d_at[sn] + static_cast<std::ptrdiff_t>(j) * (j + 1) / 2;
    const cplx yj = ys[j] * crecip(col[j]);
    ys[j] = yj;
    for (int i = 0; i < j; ++i) ys[i] = ys[i] - col[i] * yj;
  }
}

}  // namespace

void sn_back_substitute(const SnSymbolic& s, const SnNumeric& num, cplx* y) {
  // the supernodes from the last: with several threads the top of the tree
  // first, then each worker its own subtrees (whose rows below lie in them
  // or in the top), the same operations on every supernode
  const bool plan = s.threads > 1 && s.worker.size() == static_cast<std::size_t>(s.nsuper);
  for (int sn = s.nsuper - 1; sn >= 0; --sn)
    if (!plan || s.worker[sn] < 0) back_substitute_supernode(s, num, sn, y);
  if (!plan) return;
  sn_on_threads(s.threads, [&](int t) {
    for (int sn = s.nsuper - 1; sn >= 0; --sn)
      if (s.worker[sn] == t) back_substitute_supernode(s, num, sn, y);
  });
}

}  // namespace rp
