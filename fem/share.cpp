// Assembly in shares (share.hpp).
#include "fem/share.hpp"

#include <algorithm>
#include <array>

#include "fem/fem.hpp"

namespace rp {

namespace {

// The elements of e0 .. e1 incident to each of the rows they reach: rows[i]
// is the i-th row met, its elements elems[4i .. 4i + count[i] - 1]
// (increasing), local[R] its i (-1 for a row not reached).
struct ShareRows {
  std::vector<std::int32_t> rows, local, count, elems;
  ShareRows(int n, int e0, int e1, const XNod& xnod) : local(static_cast<std::size_t>(n) + 1, -1) {
    for (int e = e0; e <= e1; ++e) {
      for (int l = 1; l <= kLocal; ++l) {
        const int R = xnod(e, l);
        std::int32_t& i = local[static_cast<std::size_t>(R)];
        if (i < 0) {
          i = static_cast<std::int32_t>(rows.size());
          rows.push_back(R);
          count.push_back(0);
          elems.insert(elems.end(), 4, 0);
        }
        std::int32_t& c = count[static_cast<std::size_t>(i)];
        std::int32_t* own = &elems[4 * static_cast<std::size_t>(i)];
        if (c > 0 && own[c - 1] == e) continue;  // two local unknowns of e share R
        own[c++] = e;
      }
    }
  }
  // The sorted distinct columns of local row i into cols; their number.
  int columns(std::size_t i, const XNod& xnod, std::array<int, 4 * kLocal>& cols) const {
    int cnt = 0;
    for (int e = 0; e < count[i]; ++e)
      for (int l = 1; l <= kLocal; ++l)
        cols[static_cast<std::size_t>(cnt++)] = xnod(elems[4 * i + static_cast<std::size_t>(e)], l);
    std::sort(cols.begin(), cols.begin() + cnt);
    return static_cast<int>(std::unique(cols.begin(), cols.begin() + cnt) - cols.begin());
  }
};

}  // namespace

void share_rows(int ny, int share, int shares, int& k0, int& k1) {
  const long long base = ny / shares, extra = ny % shares;
  k0 = static_cast<int>(share * base + std::min<long long>(share, extra)) + 1;
  k1 = k0 + static_cast<int>(base + (share < extra ? 1 : 0)) - 1;
}

void share_sist(double omega, int nx, int ny, double h, const XNod& xnod,
                const MaterialCoefficients& mc, int k0, int k1, TestKind test,
                std::vector<std::int32_t>& irn, std::vector<std::int32_t>& jcn,
                std::vector<cplx>& a, std::vector<cplx>& rhs) {
  irn.clear();
  jcn.clear();
  a.clear();
  if (k1 < k0) return;
  const int n = unknowns(nx, ny, test);
  if (rhs.size() != static_cast<std::size_t>(n) + 1) rhs.assign(static_cast<std::size_t>(n) + 1, 0);
  const int e0 = (k0 - 1) * nx + 1, e1 = k1 * nx;
  std::vector<std::int64_t> ia;
  {
    const ShareRows sr(n, e0, e1, xnod);
    // the pattern of the rows reached, row after row
    ia.assign(sr.rows.size() + 1, 0);
    std::array<int, 4 * kLocal> cols;
    for (std::size_t i = 0; i < sr.rows.size(); ++i) ia[i + 1] = ia[i] + sr.columns(i, xnod, cols);
    irn.reserve(static_cast<std::size_t>(ia.back()));
    jcn.reserve(static_cast<std::size_t>(ia.back()));
    for (std::size_t i = 0; i < sr.rows.size(); ++i) {
      const int nu = sr.columns(i, xnod, cols);
      for (int t = 0; t < nu; ++t) {
        irn.push_back(sr.rows[i]);
        jcn.push_back(cols[static_cast<std::size_t>(t)]);
      }
    }
    a.assign(jcn.size(), cplx(0.0, 0.0));
    LocalMatrix a_loc;
    LocalVector rhs_loc;
    for (int k = k0; k <= k1; ++k) {
      for (int j = 1; j <= nx; ++j) {
        const int ne = (k - 1) * nx + j;
        local_sys(j, k, nx, ny, omega, h, h, mc, a_loc, rhs_loc, test);
        // local indices in increasing order of their global numbers, so that
        // one sweep of a row finds the element's columns
        int order[kLocal];
        for (int l = 0; l < kLocal; ++l) order[l] = l + 1;
        std::sort(order, order + kLocal, [&](int p, int q) { return xnod(ne, p) < xnod(ne, q); });
        for (int r = 1; r <= kLocal; ++r) {
          const std::size_t i =
              static_cast<std::size_t>(sr.local[static_cast<std::size_t>(xnod(ne, r))]);
          std::int64_t p = ia[i];
          for (int s = 0; s < kLocal; ++s) {
            const int C = xnod(ne, order[s]);
            while (jcn[static_cast<std::size_t>(p)] != C) ++p;
            a[static_cast<std::size_t>(p)] += a_loc(r, order[s]);
          }
        }
        for (int l = 1; l <= kLocal; ++l) rhs[static_cast<std::size_t>(xnod(ne, l))] += rhs_loc(l);
      }
    }
  }
}

long long pattern_entries(int nx, int ny, const XNod& xnod, TestKind test) {
  const int n = unknowns(nx, ny, test);
  const ShareRows sr(n, 1, nx * ny, xnod);
  std::array<int, 4 * kLocal> cols;
  long long total = 0;
  for (std::size_t i = 0; i < sr.rows.size(); ++i) total += sr.columns(i, xnod, cols);
  return total;
}

}  // namespace rp
