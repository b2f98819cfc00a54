// The pattern step of the supernodal analysis: rows checked, the transposed
// partner of every entry, and the entries that have none.
#include <algorithm>
#include <tuple>

#include "sparse/sn_internal.hpp"

namespace rp {

void sn_pattern(const YaleView& a, SnSymbolic& s) {
  const int n = a.n;
  const i64 nnz = a.at(n);
  s.flag = 0;
  // rows without entries, columns given twice
  LargeVec<i32> seen(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    if (a.at(i + 1) <= a.at(i)) {
      s.flag = n + i + 1;
      return;
    }
    for (i64 p = a.at(i); p < a.at(i + 1); ++p) {
      const int x = a.col(p);
      if (seen[x] == i) {
        s.flag = 2 * n + i + 1;
        return;
      }
      seen[x] = i;
    }
  }
  // The entries above the diagonal, bucketed by column: each is matched with
  // the entry below the diagonal in the row of that column.
  LargeVec<i64> bucket_at(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    for (i64 p = a.at(i); p < a.at(i + 1); ++p)
      if (a.col(p) > i) ++bucket_at[a.col(p) + 1];
  for (int j = 0; j < n; ++j) bucket_at[j + 1] += bucket_at[j];
  LargeVec<i32> bucket_pos(static_cast<std::size_t>(bucket_at[n]));
  LargeVec<i32> bucket_row(bucket_pos.size());
  {
    LargeVec<i64> next(bucket_at.begin(), bucket_at.end() - 1);
    for (int i = 0; i < n; ++i)
      for (i64 p = a.at(i); p < a.at(i + 1); ++p)
        if (a.col(p) > i) {
          bucket_row[next[a.col(p)]] = i;
          bucket_pos[next[a.col(p)]++] = static_cast<i32>(p);
        }
  }
  s.tpos.assign(static_cast<std::size_t>(nnz), -1);
  LargeVec<i32> where(static_cast<std::size_t>(n), -1);
  std::fill(seen.begin(), seen.end(), -1);
  // (column i of A, row x, position) of the entries A(x, i) without partner
  std::vector<std::tuple<i32, i32, i32>> lonly;
  for (int j = 0; j < n; ++j) {
    for (i64 p = a.at(j); p < a.at(j + 1); ++p) {
      const int x = a.col(p);
      if (x < j) {
        where[x] = static_cast<i32>(p);
        seen[x] = j;
      }
    }
    for (i64 b = bucket_at[j]; b < bucket_at[j + 1]; ++b) {
      const i32 p = bucket_pos[b];
      const int i = bucket_row[b];
      if (seen[i] == j) {
        const i32 q = where[i];
        s.tpos[p] = q;
        s.tpos[q] = p;
      } else {
        lonly.emplace_back(j, i, p);  // A(i, j) without A(j, i)
      }
    }
    for (i64 p = a.at(j); p < a.at(j + 1); ++p) {
      const int x = a.col(p);
      if (x < j && s.tpos[p] < 0) lonly.emplace_back(x, j, static_cast<i32>(p));  // A(j, x) alone
    }
  }
  std::sort(lonly.begin(), lonly.end());
  s.lonly_at.assign(static_cast<std::size_t>(n) + 1, 0);
  s.lonly_row.resize(lonly.size());
  s.lonly_pos.resize(lonly.size());
  for (std::size_t q = 0; q < lonly.size(); ++q) {
    ++s.lonly_at[std::get<0>(lonly[q]) + 1];
    s.lonly_row[q] = std::get<1>(lonly[q]);
    s.lonly_pos[q] = std::get<2>(lonly[q]);
  }
  for (int i = 0; i < n; ++i) s.lonly_at[i + 1] += s.lonly_at[i];
}

}  // namespace rp
