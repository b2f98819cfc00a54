// Symbolic factorization: the structures of L and U by merging sorted linked
// lists, each earlier row of U merged up to its prune bound.
#include <algorithm>

#include "sparse/sparse_internal.hpp"

namespace rp {

// Rows of A up to this length are sorted before they are linked.
constexpr int kSortedRow = 256;

void znsf(int n, const i32* row_order, const i32* col_pos, const i32* ia, const i32* ja, i32* lrow,
          i32* lcol, int lcol_cap, i32* urow, i32* ucol, int ucol_cap, i32* rowlist, i32* prune,
          int& flag) {
  const int head = n + 1;  // rowlist[head] is the first column, n+1 ends the list
  int lcount = 0;
  int ucount = 0;
  lrow[1] = 1;
  urow[1] = 1;
  for (int k = 1; k <= n; ++k) {
    rowlist[head] = head;
    const int r = row_order[k];
    if (ia[r + 1] <= ia[r]) {
      flag = n + r;
      return;
    }
    // the permuted columns of row r, sorted: a row of usual length is sorted
    // first and linked in one pass, a longer one inserted column by column
    const int len = ia[r + 1] - ia[r];
    if (len <= kSortedRow) {
      int cols[kSortedRow];
      for (int q = 0; q < len; ++q) cols[q] = col_pos[ja[ia[r] + q]];
      std::sort(cols, cols + len);
      int prev = head;
      for (int q = 0; q < len; ++q) {
        if (q > 0 && cols[q] == cols[q - 1]) {
          flag = 2 * n + r;
          return;
        }
        rowlist[prev] = cols[q];
        prev = cols[q];
      }
      rowlist[prev] = head;
    } else {
      for (int j = ia[r]; j < ia[r + 1]; ++j) {
        const int m = col_pos[ja[j]];
        int prev = head;
        int cur = rowlist[prev];
        while (cur < m) {
          prev = cur;
          cur = rowlist[cur];
        }
        if (cur == m) {
          flag = 2 * n + r;
          return;
        }
        rowlist[prev] = m;
        rowlist[m] = cur;
      }
    }
    // columns left of the diagonal: entries of L, each bringing the U row
    // of its column (up to its prune bound); the row of U of the next column
    // in the list is fetched meanwhile
    int i = rowlist[head];
    while (i < k) {
      const int next = rowlist[i];
      if (next < k) __builtin_prefetch(ucol + urow[next]);
      ++lcount;
      if (lcount > lcol_cap) {
        flag = 3 * n + k;
        return;
      }
      lcol[lcount] = i;
      const int last = prune[i];
      int prev = i;
      for (int j = urow[i]; j <= last; ++j) {
        const int m = ucol[j];
        if (m == k) prune[i] = j;
        int cur = rowlist[prev];
        while (cur < m) {
          prev = cur;
          cur = rowlist[cur];
        }
        if (cur != m) {
          rowlist[prev] = m;
          rowlist[m] = cur;
        }
        prev = m;
      }
      i = rowlist[i];
    }
    if (i != k) {
      flag = 5 * n + k;
      return;
    }
    // columns right of the diagonal: entries of U
    for (int m = rowlist[k]; m != head; m = rowlist[m]) {
      ++ucount;
      if (ucount > ucol_cap) {
        flag = 6 * n + k;
        return;
      }
      ucol[ucount] = m;
    }
    prune[k] = ucount;
    lrow[k + 1] = lcount + 1;
    urow[k + 1] = ucount + 1;
  }
  flag = 0;
}

}  // namespace rp
