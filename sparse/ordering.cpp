// Ordering driver, minimum-degree ordering on the element model, and the
// reordering of a matrix stored by one triangle.
#include <utility>

#include "sparse/sparse.hpp"
#include "sparse/sparse_internal.hpp"

namespace rp {

namespace {

// Removes vertex y from its degree list (dprev(y) != 0).
inline void degree_list_remove(int y, i32* dhead, i32* dprev, i32* dnext) {
  const int prev = dprev[y];
  const int next = dnext[y];
  if (prev < 0) {
    dhead[-prev] = next;
  } else {
    dnext[prev] = next;
  }
  if (next > 0) dprev[next] = prev;
}

// Puts vertex y at the front of degree list d.
inline void degree_list_push(int y, int d, i32* dhead, i32* dprev, i32* dnext) {
  dnext[y] = dhead[d];
  dhead[d] = y;
  dprev[y] = -d;
  if (dnext[y] > 0) dprev[dnext[y]] = y;
}

}  // namespace

void zodrv(int n, std::int32_t* ia, std::int32_t* ja, cplx* avec, std::int32_t* c, std::int32_t* ic,
           int work_size, WorkSpace& work, int mode, int& flag) {
  flag = 0;
  if (mode < 1 || mode > 5) {
    flag = 11 * n + 1;
    return;
  }
  // The ordering and the reordering read the work space as work_size
  // integers (the first quarter of its bytes).
  if (mode == 1 || mode == 2 || mode == 4) {
    const int list_cap = (work_size - n) / 2;
    if (n > list_cap) {
      flag = 10 * n + 1;
      return;
    }
    work.reuse_as_int(1, static_cast<std::size_t>(2 * list_cap + n));
    i32* iw = work.iv();
    i32* item = iw;
    i32* link = iw + list_cap;
    i32* dhead = iw + 2 * list_cap;
    md(n, ia, ja, list_cap, item, link, dhead, c, ic, item, flag);
    if (flag != 0) return;
  }
  if (mode >= 2) {
    const int nnz = ia[n + 1] - 1;
    if (work_size + 1 - n - nnz < 1) {
      flag = 10 * n + 1;
      return;
    }
    work.reuse_as_int(static_cast<std::size_t>(work_size - n - nnz + 1),
                      static_cast<std::size_t>(work_size));
    i32* iw = work.iv();
    i32* row_count = iw + (work_size - n);
    i32* target = iw + (work_size - n - nnz);
    zsro(n, ic, ia, ja, avec, row_count, target, mode == 4 || mode == 5);
  }
}

void md(int n, const i32* ia, const i32* ja, int list_cap, i32* item, i32* link, i32* dhead,
        i32* dprev, i32* dnext, i32* stamp, int& flag) {
  mdi(n, ia, ja, list_cap, item, link, dhead, dprev, dnext, stamp, flag);
  if (flag != 0) return;

  int t = 0;     // running stamp
  int k = 0;     // numbered vertices
  int dmin = 1;  // lowest degree list that may be non-empty
  while (k < n) {
    while (dhead[dmin] <= 0) ++dmin;
    const int x = dhead[dmin];
    dhead[dmin] = dnext[x];
    if (dnext[x] > 0) dprev[dnext[x]] = -dmin;
    ++k;
    dnext[x] = -k;
    dprev[x] = dmin - 1;  // size of the boundary of the new element x
    t = t + dmin - 1;
    stamp[x] = t;
    mdm(x, item, link, dprev, dnext, stamp);
    mdp(x, k, item, link, dhead, dprev, dnext, stamp);
    mdu(x, dmin, item, link, dhead, dprev, dnext, stamp);
  }
  // dnext holds minus the elimination position: turn it into ic, and dprev
  // (no longer needed) into c.
  for (int i = 1; i <= n; ++i) {
    dnext[i] = -dnext[i];
    dprev[dnext[i]] = i;
  }
}

void mdi(int n, const i32* ia, const i32* ja, int list_cap, i32* item, i32* link, i32* dhead,
         i32* dprev, i32* dnext, i32* stamp, int& flag) {
  for (int x = 1; x <= n; ++x) {
    stamp[x] = 1;
    link[x] = 0;
    dhead[x] = 0;
  }
  int free = n + 1;
  for (int i = 1; i <= n; ++i) {
    for (int j = ia[i]; j < ia[i + 1]; ++j) {
      const int c = ja[j];
      if (c <= i) continue;
      if (free >= list_cap) {
        flag = 9 * n + i;
        return;
      }
      // c into the list of i, i into the list of c, each at the front.
      item[free] = c;
      link[free] = link[i];
      link[i] = free;
      ++stamp[i];
      ++free;
      item[free] = i;
      link[free] = link[c];
      link[c] = free;
      ++stamp[c];
      ++free;
    }
  }
  // stamp holds the degree (one more than the neighbour count).
  for (int x = 1; x <= n; ++x) {
    degree_list_push(x, stamp[x], dhead, dprev, dnext);
    stamp[x] = 0;
  }
}

void mdm(int x, i32* item, i32* link, i32* dprev, i32* dnext, i32* stamp) {
  const int s = stamp[x];
  int tail = x;  // last entry of the boundary list; the head lives in link(x)
  int p = link[x];
  while (p != 0) {
    const int pnext = link[p];
    const int y = item[p];
    if (dnext[y] >= 0) {
      // uneliminated vertex: the entry joins the boundary
      stamp[y] = s;
      link[tail] = p;
      tail = p;
    } else {
      // active element e: its boundary vertices not yet seen join, e is absorbed
      const int e = y;
      int q = link[e];
      for (int i = 1; i <= dprev[e]; ++i) {
        const int qnext = link[q];
        const int v = item[q];
        if (stamp[v] < s) {
          stamp[v] = s;
          link[tail] = q;
          tail = q;
        }
        q = qnext;
      }
      stamp[e] = s;
    }
    p = pnext;
  }
  link[tail] = 0;
}

void mdp(int x, int& k, i32* item, i32* link, i32* dhead, i32* dprev, i32* dnext, i32* stamp) {
  const int s = stamp[x];
  const int count = dprev[x];
  int tail = x;      // last kept entry of the boundary list
  int rep_head = 0;  // representatives, moved behind the kept entries
  int rep_tail = 0;
  int p = link[x];
  for (int i = 1; i <= count; ++i) {
    const int pnext = link[p];
    const int y = item[p];
    if (dprev[y] != 0) degree_list_remove(y, dhead, dprev, dnext);

    // Purge: drop every item of y's element list stamped >= s (the elements
    // absorbed into x, x itself, and the vertices of x's boundary).
    int freed = 0;
    int prev = y;
    int q = link[y];
    while (q != 0) {
      const int qnext = link[q];
      if (stamp[item[q]] >= s) {
        link[prev] = qnext;
        freed = q;
      } else {
        prev = q;
      }
      q = qnext;
    }

    if (link[y] == 0) {
      // interior to x: numbered right after it
      ++k;
      dnext[y] = -k;
      --dprev[x];
    } else {
      bool moved = false;
      const int first = link[y];
      const int e = item[first];
      if (link[first] == 0 && dnext[e] < 0) {
        if (stamp[e] >= 0) {
          // y represents the vertices whose only element besides x is e
          dprev[y] = e;
          stamp[e] = -1;
          moved = true;
        } else {
          // indistinguishable from the representative of e
          dprev[y] = 0;
          --stamp[e];
        }
      } else {
        dprev[y] = -x;
      }
      // x goes to the front of y's element list, in a freed entry
      item[freed] = x;
      link[freed] = link[y];
      link[y] = freed;
      if (moved) {
        if (rep_head == 0) {
          rep_head = p;
        } else {
          link[rep_tail] = p;
        }
        rep_tail = p;
      } else {
        link[tail] = p;
        tail = p;
      }
    }
    p = pnext;
  }
  if (rep_head != 0) {
    link[tail] = rep_head;
    tail = rep_tail;
  }
  link[tail] = 0;
}

void mdu(int x, int& dmin, i32* item, i32* link, i32* dhead, i32* dprev, i32* dnext, i32* stamp) {
  int s = stamp[x] - dprev[x];
  int p = link[x];
  for (int i = 1; i <= dprev[x]; ++i) {
    const int y = item[p];
    int d = 0;
    if (dprev[y] < 0) {
      ++s;
      d = dprev[x];
      int q = link[link[y]];  // the first entry is x
      while (q != 0) {
        const int z = item[q];
        if (dnext[z] >= 0) {
          stamp[z] = s;
          ++d;
        } else if (stamp[z] >= 0) {
          int r = link[z];
          for (int m = 1; m <= dprev[z]; ++m) {
            const int v = item[r];
            if (stamp[v] < s) {
              stamp[v] = s;
              ++d;
            }
            r = link[r];
          }
        } else {
          // an element with a representative: y is left to be numbered
          // later; it counts as one more shared vertex of every such element
          dprev[y] = 0;
          --stamp[z];
          for (int w = link[q]; w != 0; w = link[w]) {
            if (stamp[item[w]] < 0) --stamp[item[w]];
          }
          break;
        }
        q = link[q];
      }
    } else if (dprev[y] > 0) {
      const int e = dprev[y];
      d = dprev[x] + dprev[e] + stamp[e];
      stamp[e] = 0;
    }
    if (dprev[y] != 0) {
      degree_list_push(y, d, dhead, dprev, dnext);
      if (d < dmin) dmin = d;
    }
    p = link[p];
  }
}

void zsro(int n, const i32* ic, i32* ia, i32* ja, cplx* avec, i32* row_count, i32* target,
          bool diag_first) {
  for (int i = 1; i <= n; ++i) row_count[i] = 0;
  for (int i = 1; i <= n; ++i) {
    for (int j = ia[i]; j < ia[i + 1]; ++j) {
      const int c = ja[j];
      int r = i;
      if (ic[c] < ic[i]) {
        r = c;
        ja[j] = i;
      }
      target[j] = r;
      ++row_count[r];
    }
  }
  for (int i = 1; i <= n; ++i) {
    ia[i + 1] = ia[i] + row_count[i];
    row_count[i] = ia[i + 1];
  }
  int last_diag = 0;
  for (int j = ia[n + 1] - 1; j >= 1; --j) {
    const int r = target[j];
    if (diag_first && ja[j] == r && r != last_diag) {
      target[j] = ia[r];
      last_diag = r;
    } else {
      --row_count[r];
      target[j] = row_count[r];
    }
  }
  // Move the entries in place along the cycles of the permutation target.
  const int nnz = ia[n + 1] - 1;
  for (int j = 1; j <= nnz; ++j) {
    while (target[j] != j) {
      const int m = target[j];
      target[j] = target[m];
      target[m] = m;
      std::swap(ja[j], ja[m]);
      std::swap(avec[j], avec[m]);
    }
  }
}

}  // namespace rp
