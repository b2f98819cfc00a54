// The numeric step of the supernodal solver: for each supernode in postorder
// its front is assembled in place (the entries of A and the children's
// update blocks into its lpanel, upanel and a new update block), then
// factorized. With several threads the workers first factorize their own
// subtrees, then all of them share the blocks of each front at the top.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "sparse/sn_internal.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rp {

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

void SnArena::size_for(std::size_t bytes, bool huge_pages) {
  if (p_ && bytes <= bytes_) return;
  reset();
  if (bytes == 0) return;
  p_ = static_cast<char*>(map_large(bytes, huge_pages));
  bytes_ = bytes;
  fresh = true;
  huge = huge_pages;
  ++mappings;
}

void SnArena::reset() {
  if (!p_) return;
  unmap_large(p_, bytes_);
  p_ = nullptr;
  bytes_ = 0;
  fresh = false;
}

namespace {

constexpr std::uintptr_t kPage = 4096;
// fronts of fewer bytes fault their pages in one by one
constexpr std::size_t kPopulateBytes = std::size_t{256} << 10;

std::size_t page_up(std::size_t b) { return (b + kPage - 1) / kPage * kPage; }

}  // namespace

void SnArena::release(std::size_t from, std::size_t to) {
  to = std::min(to, bytes_);
  from = page_up(from);
  to = to / kPage * kPage;
#if defined(__linux__)
  if (to > from) madvise(p_ + from, to - from, MADV_DONTNEED);
#endif
}

void SnArena::populate(std::size_t from, std::size_t to) {
  to = std::min(to, bytes_);
  from = from / kPage * kPage;
#if defined(__linux__)
  // a kernel without MADV_POPULATE_WRITE refuses it: the pages then come
  // at their first write, as without it
  if (to > from) madvise(p_ + from, page_up(to) - from, MADV_POPULATE_WRITE);
#endif
}

// Huge pages for arenas up to 2 GB, 4 KB pages beyond. Measured on whole
// one-thread runs of the programs (bench/README.md, run 8; the system's
// transparent huge pages and their defragmentation both on madvise), medians
// of 3 rounds, the arena on huge pages / on 4 KB pages: 120 x 120 (arena
// 0.25 GB) 0.46 / 0.58 s, system 0.03 / 0.13 s; 240 x 240 (1.1 GB) 2.82 /
// 3.12 s, system 0.24 / 0.53 s; 500 x 500 (5.5 GB, 2 rounds) 24.1 and 20.5 /
// 22.4 and 22.2 s, system 5.6 and 3.0 / 4.7 and 3.1 s: a large arena on huge
// pages waits on the system's compaction of free memory whenever the machine
// is short of free 2 MB pages, 4 KB pages cost the same every time.
constexpr std::size_t kHugeArenaBytes = std::size_t{2} << 30;
bool sn_huge_pages(std::size_t bytes) { return bytes <= kHugeArenaBytes; }

SnLayout sn_layout(const SnSymbolic& s, bool keep_l) {
  SnLayout l;
  l.keep_l = keep_l;
  std::size_t at = 0;
  const auto take = [&](std::size_t bytes) {
    const std::size_t from = at;
    at = page_up(at + bytes);
    return from;
  };
  const std::size_t n = static_cast<std::size_t>(s.n);
  l.ux = take(static_cast<std::size_t>(s.ux_size) * sizeof(cplx));
  for (const i64 t : s.stack_size)
    l.stacks.push_back(take(static_cast<std::size_t>(t) * sizeof(cplx)));
  l.y = take(n * sizeof(cplx));
  // the packing buffers of the widest kernels any level takes
  for (int level = 1; level <= 3; ++level) {
    l.apack_doubles = std::max(l.apack_doubles, dense_apack_doubles(dense_kernels(level)));
    l.bpack_doubles = std::max(l.bpack_doubles, dense_bpack_doubles(dense_kernels(level)));
  }
  // a worker's front buffer holds the largest lpanel of the supernodes it
  // factorizes (worker 0: also the top of the tree)
  const int threads = std::max(1, s.threads);
  l.front_size.assign(static_cast<std::size_t>(threads), 0);
  if (!keep_l)
    for (int sn = 0; sn < s.nsuper; ++sn) {
      const int w = threads > 1 ? std::max(0, static_cast<int>(s.worker[sn])) : 0;
      const std::size_t ns = static_cast<std::size_t>(s.first[sn + 1] - s.first[sn]);
      const std::size_t ms = static_cast<std::size_t>(s.rows_at[sn + 1] - s.rows_at[sn]);
      l.front_size[w] = std::max(l.front_size[w], (ns + ms) * ns);
    }
  for (int t = 0; t < threads; ++t) {
    l.pos.push_back(take(n * sizeof(i32)));
    l.apack.push_back(take(l.apack_doubles * sizeof(double)));
    l.bpack.push_back(take(l.bpack_doubles * sizeof(double)));
    l.front.push_back(take(l.front_size[t] * sizeof(cplx)));
  }
  const i64 factors =
      s.l_at.size() > static_cast<std::size_t>(s.nsuper) ? (keep_l ? s.l_at : s.d_at)[s.nsuper] : 0;
  l.factors = take(static_cast<std::size_t>(factors) * sizeof(cplx));
  l.bytes = at;
  return l;
}

namespace {

// The arena of num laid out by l: a new mapping when the one held is too
// small (the values of A loaded move with it), then the windows of the
// arrays.
void place(const SnSymbolic& s, const SnLayout& l, SnNumeric& num) {
  if (num.arena.size() < l.bytes) {
    const bool huge = num.huge_pages < 0 ? sn_huge_pages(l.bytes) : num.huge_pages != 0;
    SnArena old;
    old.swap(num.arena);
    num.arena.mappings = old.mappings;
    num.arena.size_for(l.bytes, huge);
    if (num.has_values && old.data()) {
      const std::size_t from = l.ux + static_cast<std::size_t>(s.values_at) * sizeof(cplx);
      std::memcpy(num.arena.data() + from, old.data() + from,
                  static_cast<std::size_t>(s.ux_size - s.values_at) * sizeof(cplx));
    }
  }
  char* base = num.arena.data();
  const auto span = [&](std::size_t at, i64 count) {
    return SnSpan<cplx>{reinterpret_cast<cplx*>(base + at), static_cast<std::size_t>(count)};
  };
  num.ux = span(l.ux, s.ux_size);
  num.stacks.resize(s.stack_size.size());
  for (std::size_t t = 0; t < s.stack_size.size(); ++t)
    num.stacks[t] = span(l.stacks[t], s.stack_size[t]);
  const i64 factors = s.l_at.size() > static_cast<std::size_t>(s.nsuper)
                          ? (l.keep_l ? s.l_at : s.d_at)[s.nsuper]
                          : 0;
  num.lx = l.keep_l ? span(l.factors, factors) : SnSpan<cplx>{};
  num.dx = l.keep_l ? SnSpan<cplx>{} : span(l.factors, factors);
}

template <class F>
void on_threads(int threads, F&& f) {
  sn_on_threads(threads, std::forward<F>(f));
}

// Faults in count byte ranges of the arena, split evenly between threads, so
// that the system clears the pages on every thread that will use them
// rather than on one.
void populate(SnArena& arena, const std::pair<std::size_t, std::size_t>* ranges, int count,
              int threads) {
  std::size_t total = 0;
  for (int r = 0; r < count; ++r) total += ranges[r].second - ranges[r].first;
  if (total == 0) return;
  on_threads(threads, [&](int t) {
    const std::size_t lo = total / threads * t;
    const std::size_t hi = t + 1 == threads ? total : total / threads * (t + 1);
    std::size_t at = 0;
    for (int r = 0; r < count; ++r) {
      const auto [a, b] = ranges[r];
      const std::size_t from = std::max(at, lo), to = std::min(at + (b - a), hi);
      if (to > from) arena.populate(a + (from - at), a + (to - at));
      at += b - a;
    }
  });
}

}  // namespace

namespace {

// What one worker needs besides the records.
// Its arrays lie in the arena.
// A child of the supernode being assembled: its update block (mc rows, the
// first a of them inside the supernode) and the places of its rows in the
// front.
struct Kid {
  int mc = 0, a = 0;
  const cplx* src = nullptr;
  std::vector<int> loc;                   // places of the rows in the front
  std::vector<std::pair<int, int>> runs;  // runs of them on consecutive places: first, length
};

struct Worker {
  i32* pos = nullptr;  // row -> place in the rows below the current supernode
  std::vector<Kid> kids;
  cplx* front = nullptr;  // the lpanel when L is not kept
  FrontScratch scratch;
};

void zero(cplx* p, std::size_t n) {
  if (n > 0) std::memset(static_cast<void*>(p), 0, sizeof(cplx) * n);
}

// Writes a zero into every page of [p, p + n) that starts inside it, and at
// p: a fresh mapping's pages are then faulted in by a write (a first read
// would map the shared zero page, and the first write fault again).
void touch(cplx* p, std::size_t n) {
  if (n == 0) return;
  char* b = reinterpret_cast<char*>(p);
  char* e = b + n * sizeof(cplx);
  *b = 0;
  for (char* q = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(b) / 4096 + 1) * 4096);
       q < e; q += 4096)
    *q = 0;
}

struct Job {
  const SnSymbolic& s;
  const DenseKernels& k;
  double tol;
  int shared_front;  // SnOptions::shared_front
  SnNumeric& num;
  bool fresh_l, fresh_u;  // the kept panels are new mappings: zeros already
                          // (in ux, below the values)
  bool keep_l;            // L kept in lx, else built in the worker's buffer
  bool sym;               // the symmetric factorization: lower triangles only
  cplx* y;                // the right-hand side, new order, solved on the way (or null)
  // the values of A beyond the upanels go back to the system as they are
  // used (a fresh arena's first factorization only: a later one keeps the
  // pages that the next values loaded would fault in again)
  bool release_values;
  std::size_t ux_at;  // the upanels' array in the arena (bytes)
  // a fresh arena with several threads: each large front of the top of the
  // tree has its pages faulted in at once before it is assembled, by all the
  // threads that factorize it
  bool populate;
  // the values of A that lie beyond the upanels are given back in chunks of
  // supernodes: chunk_of[sn], and per chunk the supernodes left and the
  // range of values
  LargeVec<i32> chunk_of;
  std::unique_ptr<std::atomic<int>[]> left;
  LargeVec<i64> chunk_lo, chunk_hi;
};

// Assembles and factorizes supernode sn; returns -1 or the failing pivot
// (0-based, new order).
int factor_supernode(Job& job, int sn, Worker& w, int workers) {
  const SnSymbolic& s = job.s;
  const int f = s.first[sn];
  const int ns = s.first[sn + 1] - f;
  const int l = f + ns - 1;
  const i32* rows = s.rows.data() + s.rows_at[sn];
  const int ms = static_cast<int>(s.rows_at[sn + 1] - s.rows_at[sn]);
  const std::ptrdiff_t ld = static_cast<std::ptrdiff_t>(ns) + ms;
  cplx* p = job.keep_l ? job.num.lx.data() + s.l_at[sn] : w.front;
  cplx* q = job.num.ux.data() + s.u_at[sn];
  cplx* stack = job.num.stacks[static_cast<std::size_t>(s.cb_stack[sn])].data();
  cplx* cb = stack + s.cb_build[sn];
  const std::size_t psize = static_cast<std::size_t>(ld * ns);
  const std::size_t qsize = static_cast<std::size_t>(ms) * ns;
  if (job.populate && workers > 1) {
    char* base = job.num.arena.data();
    const auto range = [&](const cplx* a, std::size_t count) {
      const auto at = static_cast<std::size_t>(reinterpret_cast<const char*>(a) - base);
      return std::pair<std::size_t, std::size_t>{at, at + count * sizeof(cplx)};
    };
    const std::pair<std::size_t, std::size_t> r[4] = {
        range(p, psize), range(q, qsize), range(cb, static_cast<std::size_t>(ms) * (ms + 1)),
        job.keep_l ? range(p, 0)
                   : range(job.num.dx.data() + s.d_at[sn],
                           static_cast<std::size_t>(s.d_at[sn + 1] - s.d_at[sn]))};
    std::size_t bytes = 0;
    for (const auto& [lo, hi] : r) bytes += hi - lo;
    if (bytes >= kPopulateBytes) populate(job.num.arena, r, 4, workers);
  }
  cplx* cbr = cb + static_cast<std::ptrdiff_t>(ms) * ms;
  for (int r = 0; r < ms; ++r) w.pos[rows[r]] = r;
  // the children's rows in the front: their places (loc) and the runs of
  // them on consecutive places
  const int kids = s.child_at[sn + 1] - s.child_at[sn];
  if (w.kids.size() < static_cast<std::size_t>(kids)) w.kids.resize(static_cast<std::size_t>(kids));
  for (int k = 0; k < kids; ++k) {
    const int ch = s.child[s.child_at[sn] + k];
    Kid& kid = w.kids[k];
    kid.mc = static_cast<int>(s.rows_at[ch + 1] - s.rows_at[ch]);
    if (kid.mc == 0) continue;
    const i32* crow = s.rows.data() + s.rows_at[ch];
    kid.src = job.num.stacks[static_cast<std::size_t>(s.cb_stack[ch])].data() + s.cb_at[ch];
    int a = 0;
    while (a < kid.mc && crow[a] <= l) ++a;
    kid.a = a;
    kid.loc.resize(static_cast<std::size_t>(kid.mc));
    for (int t = 0; t < a; ++t) kid.loc[t] = crow[t] - f;
    for (int t = a; t < kid.mc; ++t) kid.loc[t] = w.pos[crow[t]];
    kid.runs.clear();
    for (int t = 0; t < kid.mc;) {
      int e = t + 1;
      while (e < kid.mc && e != a && kid.loc[e] == kid.loc[e - 1] + 1) ++e;
      kid.runs.push_back({t, e - t});
      t = e;
    }
  }
  const bool touch_p = job.keep_l && job.fresh_l;
  const bool touch_q = job.fresh_u && s.u_at[sn + 1] <= s.values_at;
  const int nn = ns + ms;
  // Part t of parts: the front is cleared, its entries of A placed, then the
  // children's blocks added, column by column of the front (front column d:
  // column d of the lpanel for d < ns, else column d - ns of the update
  // block, with row d - ns of the upanel). Each part owns a range of front
  // columns for the children's blocks, so that every entry receives its
  // additions in the order of one part: the children in order.
  const auto assemble = [&](int t, int parts, auto&& sync) {
    // the front columns of each part: about equal areas of the front
    // (lower triangles when symmetric)
    const auto cut = [&](int u) {
      if (u <= 0) return 0;
      if (u >= parts) return nn;
      if (!job.sym) return static_cast<int>(static_cast<i64>(nn) * u / parts);
      const double goal = 0.5 * static_cast<double>(nn) * (nn + 1) * u / parts;
      // columns 0 .. d-1 hold d nn - d (d - 1) / 2 entries on and below the diagonal
      int lo = 0, hi = nn;
      while (lo < hi) {
        const int d = (lo + hi) / 2;
        if (static_cast<double>(d) * nn - 0.5 * static_cast<double>(d) * (d - 1) < goal)
          lo = d + 1;
        else
          hi = d;
      }
      return lo;
    };
    const int d0 = cut(t), d1 = cut(t + 1);
    const auto share = [&](std::size_t n) {
      return std::pair<std::size_t, std::size_t>{n * t / parts, n * (t + 1) / parts};
    };
    {
      const auto [lo, hi] = share(psize);
      if (touch_p)
        touch(p + lo, hi - lo);
      else
        zero(p + lo, hi - lo);
    }
    if (touch_q || !job.sym) {  // the symmetric front writes the whole upanel
      const auto [lo, hi] = share(qsize);
      if (touch_q)
        touch(q + lo, hi - lo);
      else
        zero(q + lo, hi - lo);
    }
    // the update block and its right-hand-side column
    if (job.sym) {
      // the lower triangle and the right-hand-side column: all that is read
      for (int col = std::max(0, d0 - ns); col < d1 - ns; ++col) {
        cplx* from = cb + static_cast<std::ptrdiff_t>(col) * ms;
        std::fill(from + col, from + ms, cplx(0.0, 0.0));
      }
      if (t == 0) std::fill(cbr, cbr + ms, cplx(0.0, 0.0));
    } else {
      const auto [lo, hi] = share(static_cast<std::size_t>(ms) * (ms + 1));
      zero(cb + lo, hi - lo);
    }
    sync();

    // the entries of A in the supernode's columns, in arrowhead order (each
    // at its own place: the parts take the columns in equal ranges)
    const cplx* val = job.num.ux.data() + s.values_at;
    for (int c = f + static_cast<int>(static_cast<i64>(ns) * t / parts);
         c < f + static_cast<int>(static_cast<i64>(ns) * (t + 1) / parts); ++c) {
      const int jc = c - f;
      for (i64 e = s.ah_at[c]; e < s.ah_at[c + 1]; ++e) {
        const i32 d = s.ah_dst[e];
        if (d >= 0) {  // (d, c): L or the diagonal
          if (d <= l)
            p[(d - f) + jc * ld] = val[e];
          else
            p[ns + w.pos[d] + jc * ld] = val[e];
        } else if (!job.sym) {  // (c, r): U, the mirror of (r, c) when symmetric
          const int r = -d - 1;
          if (r <= l)
            p[jc + (r - f) * ld] = val[e];
          else
            q[w.pos[r] + static_cast<std::ptrdiff_t>(jc) * ms] = val[e];
        }
      }
    }
    sync();

    // the children's update blocks, each column of a child's block into
    // the front column of its row
    for (int k = 0; k < kids; ++k) {
      const Kid& kid = w.kids[k];
      const int mc = kid.mc;
      if (mc == 0) continue;
      const int a = kid.a;
      const int* loc = kid.loc.data();
      const cplx* src = kid.src;
      // the child's columns whose front columns lie in d0 .. d1-1 (the front
      // column rises with the child's column)
      const auto front_col = [&](int col) { return col < a ? loc[col] : ns + loc[col]; };
      int c0 = 0, c1 = mc;
      if (parts > 1) {
        int lo = 0, hi = mc;
        while (lo < hi) {
          const int m = (lo + hi) / 2;
          if (front_col(m) < d0)
            lo = m + 1;
          else
            hi = m;
        }
        c0 = lo;
        hi = mc;
        while (lo < hi) {
          const int m = (lo + hi) / 2;
          if (front_col(m) < d1)
            lo = m + 1;
          else
            hi = m;
        }
        c1 = lo;
      }
      const auto add = [&](cplx* dst, const cplx* sc, int t0, int len) {
        double* d = reinterpret_cast<double*>(dst + loc[t0]);
        const double* x = reinterpret_cast<const double*>(sc + t0);
        for (int i = 0; i < 2 * len; ++i) d[i] += x[i];
      };
      for (int col = c0; col < c1 && job.sym; ++col) {
        // the lower triangle only: rows t >= col, into the lower triangle of
        // the front (the rows keep their order)
        const cplx* sc = src + static_cast<std::ptrdiff_t>(col) * mc;
        cplx* dst = col < a ? p + loc[col] * ld : cb + static_cast<std::ptrdiff_t>(loc[col]) * ms;
        for (const auto& [t0, len] : kid.runs) {
          const int lo = std::max(t0, col);
          if (lo >= t0 + len) continue;
          if (col < a)
            add(t0 < a ? dst : dst + ns, sc, lo, t0 + len - lo);
          else if (t0 >= a)
            add(dst, sc, lo, t0 + len - lo);
        }
      }
      for (int col = c0; col < c1 && !job.sym; ++col) {
        const cplx* sc = src + static_cast<std::ptrdiff_t>(col) * mc;
        if (col < a) {
          cplx* dst = p + loc[col] * ld;
          for (const auto& [t0, len] : kid.runs) add(t0 < a ? dst : dst + ns, sc, t0, len);
        } else {
          const int at = loc[col];
          for (int r = 0; r < a; ++r) q[at + static_cast<std::ptrdiff_t>(loc[r]) * ms] += sc[r];
          cplx* dst = cb + static_cast<std::ptrdiff_t>(at) * ms;
          for (const auto& [t0, len] : kid.runs)
            if (t0 >= a) add(dst, sc, t0, len);
        }
      }
      if (job.y && t == 0) {
        const cplx* sr = src + static_cast<std::ptrdiff_t>(mc) * mc;
        cplx* ys = job.y + f;
        for (int r = 0; r < a; ++r) ys[loc[r]] += sr[r];
        for (int r = a; r < mc; ++r) cbr[loc[r]] += sr[r];
      }
    }
  };
  // a large front of the top of the tree is assembled by all the workers
  const int parts = workers > 1 && nn >= job.shared_front ? std::min(workers, nn) : 1;
  if (parts == 1) {
    assemble(0, 1, [] {});
  } else {
    std::barrier sync(parts);
    on_threads(parts, [&](int t) { assemble(t, parts, [&] { sync.arrive_and_wait(); }); });
  }

  const int r =
      sn_factor_front(ns, ms, p, q, cb, job.num.rowmax.data() + f, job.tol, job.k, w.scratch,
                      workers, job.sym, static_cast<double>(job.shared_front) * job.shared_front);
  if (r >= 0) return f + r;
  // what follows the front's factorization, shared by the workers on a
  // large front: each piece an entry receives is the same in any part
  const int after = workers > 1 && nn >= job.shared_front ? std::min(workers, std::max(1, ms)) : 1;
  if (job.y) {
    // forward substitution: y_s = L11^-1 y_s, then the rows below (each
    // row of cbr gets the columns in order; axpy gives an entry the same
    // bits wherever it lies in the call, so the rows split between parts)
    cplx* ys = job.y + f;
    for (int j = 0; j < ns; ++j) job.k.axpy(ns - j - 1, ys[j], p + j * ld + j + 1, ys + j + 1);
    on_threads(after, [&](int t) {
      const int lo = static_cast<int>(static_cast<i64>(ms) * t / after);
      const int hi = static_cast<int>(static_cast<i64>(ms) * (t + 1) / after);
      for (int j = 0; j < ns; ++j) job.k.axpy(hi - lo, ys[j], p + j * ld + ns + lo, cbr + lo);
    });
  }
  // the columns lo .. hi-1 of a triangle of order m split between parts
  // in about equal areas
  const auto triangle_cut = [](int m, int u, int parts) {
    return static_cast<int>(std::lround(m * std::sqrt(static_cast<double>(u) / parts)));
  };
  if (!job.keep_l) {
    // U on and above the diagonal, packed by columns
    on_threads(after, [&](int t) {
      const int lo = t == 0 ? 0 : triangle_cut(ns, t, after);
      const int hi = t + 1 == after ? ns : triangle_cut(ns, t + 1, after);
      cplx* d = job.num.dx.data() + s.d_at[sn] + static_cast<std::ptrdiff_t>(lo) * (lo + 1) / 2;
      for (int j = lo; j < hi; ++j) {
        std::memcpy(static_cast<void*>(d), p + j * ld,
                    sizeof(cplx) * static_cast<std::size_t>(j + 1));
        d += j + 1;
      }
    });
  }
  if (s.cb_at[sn] != s.cb_build[sn] && ms > 0) {
    cplx* to = stack + s.cb_at[sn];
    const std::size_t cbsize = static_cast<std::size_t>(ms) * (ms + 1);
    // apart: the parts copy columns side by side
    const bool apart = to + cbsize <= cb || cb + cbsize <= to;
    if (!job.sym) {
      if (apart)
        on_threads(after, [&](int t) {
          const std::size_t lo = cbsize * t / after, hi = cbsize * (t + 1) / after;
          std::memcpy(static_cast<void*>(to + lo), cb + lo, sizeof(cplx) * (hi - lo));
        });
      else
        std::memmove(static_cast<void*>(to), cb, sizeof(cplx) * cbsize);
    } else {
      // the lower triangle column by column, then the right-hand side, in
      // the order that reads every column before it is overwritten
      auto move = [&](int col) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(col) * ms + (col < ms ? col : 0);
        const std::size_t len = static_cast<std::size_t>(col < ms ? ms - col : ms);
        std::memmove(static_cast<void*>(to + at), cb + at, sizeof(cplx) * len);
      };
      if (apart && after > 1)
        on_threads(after, [&](int t) {
          // the triangle's columns from the last: about equal areas
          const int lo = t == 0 ? 0 : ms - triangle_cut(ms, after - t, after);
          const int hi = t + 1 == after ? ms + 1 : ms - triangle_cut(ms, after - t - 1, after);
          for (int col = lo; col < hi; ++col) move(col);
        });
      else if (to < cb)
        for (int col = 0; col <= ms; ++col) move(col);
      else
        for (int col = ms; col >= 0; --col) move(col);
    }
  }
  // the values of a chunk all used: their pages beyond the upanels go back
  const int ch = job.chunk_of[sn];
  if (job.left[ch].fetch_sub(1) == 1) {
    const i64 lo = std::max(s.values_at + job.chunk_lo[ch], s.u_at[s.nsuper]);
    const i64 hi = s.values_at + job.chunk_hi[ch];
    if (hi > lo && job.release_values)
      job.num.arena.release(job.ux_at + static_cast<std::size_t>(lo) * sizeof(cplx),
                            job.ux_at + static_cast<std::size_t>(hi) * sizeof(cplx));
  }
  return -1;
}

}  // namespace

namespace {

// The largest modulus of every row of A, from the values in arrowhead order;
// threads share the columns. A maximum is the same whatever the order the
// entries come in (a NaN never enters it), so each entry raises its row's
// bound by an atomic exchange.
void row_bounds(const SnSymbolic& s, const cplx* v, SnNumeric& num, int threads) {
  const int n = s.n;
  num.rowmax.assign(static_cast<std::size_t>(n), 0.0);
  double* rowmax = num.rowmax.data();
  on_threads(threads, [&](int t) {
    const int hi = t + 1 == threads ? n : static_cast<int>(static_cast<i64>(n) * (t + 1) / threads);
    for (int c = static_cast<int>(static_cast<i64>(n) * t / threads); c < hi; ++c) {
      for (i64 e = s.ah_at[c]; e < s.ah_at[c + 1]; ++e) {
        // the row of A the entry came from, in the new order
        const i32 d = s.ah_dst[e];
        const int row = d >= 0 ? d : c;
        const double x = std::abs(v[e]);
        if (threads == 1) {
          rowmax[row] = std::max(rowmax[row], x);
          continue;
        }
        std::atomic_ref<double> bound(rowmax[row]);
        double now = bound.load(std::memory_order_relaxed);
        while (x > now && !bound.compare_exchange_weak(now, x, std::memory_order_relaxed)) {
        }
      }
    }
  });
}

}  // namespace

void sn_load_values(const SnSymbolic& s, const cplx* avec, SnNumeric& num) {
  const i64 nnz = s.ah_at[s.n];
  // laid out for the factorization last run (U only at first, as the runs
  // take it)
  place(s, sn_layout(s, num.has_l), num);
  cplx* v = num.ux.data() + s.values_at;
  // with several threads each copies a part: the pages the copy faults in
  // (a fresh arena's, or those given back by the last factorization) are
  // cleared on all of them
  const int threads = sn_value_threads(s);
  on_threads(threads, [&](int t) {
    const i64 hi = t + 1 == threads ? nnz : nnz / threads * (t + 1);
    for (i64 e = nnz / threads * t; e < hi; ++e) v[e] = avec[s.ah_src[e] + 1];
  });
  num.has_values = true;
  row_bounds(s, v, num, threads);
  sn_find_symmetry(s, v, num, threads);
}

int sn_factorize(const SnSymbolic& s, const cplx* avec, const SnOptions& opt, SnNumeric& num) {
  sn_load_values(s, avec, num);
  return sn_factorize(s, opt, num);
}

namespace {

// The numeric factorization, keeping L or not, with the forward substitution
// of b (1-based) on the way and then the back substitution into z when b is
// not null.
int factorize(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num, bool keep_l, const cplx* b,
              cplx* z) {
  const auto t0 = std::chrono::steady_clock::now();
  const int n = s.n;
  const DenseKernels& k = dense_kernels(opt.kernel_level);
  if (!num.has_values || num.ux.size() != static_cast<std::size_t>(s.ux_size))
    throw std::logic_error("sn_factorize: the values of A are not loaded");
  const SnLayout l = sn_layout(s, keep_l);
  place(s, l, num);
  num.has_l = keep_l;
  const bool fresh = num.arena.fresh;
  num.arena.fresh = false;
  const int threads = std::max(1, s.threads);
  char* base = num.arena.data();
  // A fresh arena's pages are faulted in by whole ranges, which costs the
  // system a fraction of faulting them page by page as the fronts first
  // write them (bench/README.md, run 8). With one thread all of them at
  // once (the values of A, faulted in as they were loaded, lie nearly all
  // inside the upanels: the peak is the same); with several threads the
  // values lie beyond the upanels and go back as they are used, so each
  // worker faults in its subtrees' pages as it starts, and the top of the
  // tree front by front (factor_supernode).
  const auto page_range = [&](std::size_t at, i64 count, std::size_t size) {
    return std::pair<std::size_t, std::size_t>{at, at + static_cast<std::size_t>(count) * size};
  };
  if (fresh && threads == 1) {
    const std::pair<std::size_t, std::size_t> r[2] = {
        page_range(l.ux, s.values_at, sizeof(cplx)),
        {l.ux + static_cast<std::size_t>(s.ux_size) * sizeof(cplx), l.bytes}};
    populate(num.arena, r, 2, 1);
  }
  const auto populate_worker = [&](int t) {
    // its stack, buffers and the panels of its subtrees (each a run of
    // supernodes in postorder)
    std::vector<std::pair<std::size_t, std::size_t>> r = {
        page_range(l.stacks[static_cast<std::size_t>(t) + 1], s.stack_size[t + 1], sizeof(cplx)),
        page_range(l.apack[t], static_cast<i64>(l.apack_doubles), sizeof(double)),
        page_range(l.bpack[t], static_cast<i64>(l.bpack_doubles), sizeof(double)),
        page_range(l.front[t], static_cast<i64>(l.front_size[t]), sizeof(cplx))};
    const i64* at = keep_l ? s.l_at.data() : s.d_at.data();
    for (int sn = 0; sn < s.nsuper;) {
      if (s.worker[sn] != t) {
        ++sn;
        continue;
      }
      int e = sn;
      while (e < s.nsuper && s.worker[e] == t) ++e;
      r.push_back(page_range(l.ux + static_cast<std::size_t>(s.u_at[sn]) * sizeof(cplx),
                             s.u_at[e] - s.u_at[sn], sizeof(cplx)));
      r.push_back(page_range(l.factors + static_cast<std::size_t>(at[sn]) * sizeof(cplx),
                             at[e] - at[sn], sizeof(cplx)));
      sn = e;
    }
    populate(num.arena, r.data(), static_cast<int>(r.size()), 1);
  };
  cplx* y = b ? reinterpret_cast<cplx*>(base + l.y) : nullptr;
  if (b)
    for (int i = 0; i < n; ++i) y[i] = b[s.perm[i] + 1];
  const bool sym = opt.symmetric && num.symmetric;
  num.sym_used = sym;
  if (sym) {
    // the one-way couplings leave the matrix for the right-hand side
    cplx* v = num.ux.data() + s.values_at;
    for (const i64 e : num.ow_pos) v[e] = cplx(0.0, 0.0);
    if (y) sn_one_way_loads(num, y);
  }
  Job job{s,
          k,
          opt.pivot_tol,
          std::max(1, opt.shared_front),
          num,
          keep_l && fresh,
          fresh,
          keep_l,
          sym,
          y,
          fresh,
          l.ux,
          fresh,
          {},
          nullptr,
          {},
          {}};
  // chunks of about 8 MB of values, at supernode boundaries
  job.chunk_of.resize(static_cast<std::size_t>(s.nsuper));
  {
    int chunks = 0;
    i64 lo = 0;
    for (int sn = 0; sn < s.nsuper; ++sn) {
      job.chunk_of[sn] = chunks;
      const i64 hi = s.ah_at[s.first[sn + 1]];
      if (hi - lo >= (i64{8} << 20) / 16 || sn + 1 == s.nsuper) {
        job.chunk_lo.push_back(lo);
        job.chunk_hi.push_back(hi);
        lo = hi;
        ++chunks;
      }
    }
    job.left = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(chunks));
    for (int sn = 0; sn < s.nsuper; ++sn) job.left[job.chunk_of[sn]].fetch_add(1);
  }
  // each worker's arrays in the arena; worker t's packing buffers serve
  // worker 0 too, on the blocks of the top fronts (after the workers' own
  // subtrees)
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    Worker& w = workers[t];
    w.pos = reinterpret_cast<i32*>(base + l.pos[t]);
    std::fill(w.pos, w.pos + n, 0);
    w.front = reinterpret_cast<cplx*>(base + l.front[t]);
    for (int u = t == 0 ? 0 : t; u < (t == 0 ? threads : t + 1); ++u) {
      w.scratch.apack.push_back(reinterpret_cast<double*>(base + l.apack[u]));
      w.scratch.bpack.push_back(reinterpret_cast<double*>(base + l.bpack[u]));
    }
  }
  // The first failing pivot is the one a single thread would meet: each
  // worker stops at its own first failure only, and the top supernodes are
  // factorized up to the first failure found (their subtrees lie before them).
  int failed = -1;
  if (threads > 1) {
    std::vector<int> fail(static_cast<std::size_t>(threads), -1);
    on_threads(threads, [&](int t) {
      if (fresh) populate_worker(t);
      for (int sn = 0; sn < s.nsuper; ++sn) {
        if (s.worker[sn] != t) continue;
        const int r = factor_supernode(job, sn, workers[t], 1);
        if (r >= 0) {
          fail[t] = r;
          return;
        }
      }
    });
    for (int t = 0; t < threads; ++t)
      if (fail[t] >= 0 && (failed < 0 || fail[t] < failed)) failed = fail[t];
  }
  // the top of the tree (everything with one thread), in order
  for (int sn = 0; sn < s.nsuper; ++sn) {
    if (failed >= 0 && s.first[sn] > failed) break;
    if (threads > 1 && s.worker[sn] >= 0) continue;
    const int r = factor_supernode(job, sn, workers[0], threads);
    if (r >= 0) {
      failed = failed < 0 ? r : std::min(failed, r);
      break;
    }
  }
  num.flag = failed >= 0 ? 8 * n + failed + 1 : 0;
  num.has_values = false;
  num.factor_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (num.flag == 0 && b) {
    sn_back_substitute(s, num, y);
    for (int i = 0; i < n; ++i) z[s.perm[i] + 1] = y[i];
  }
  return num.flag;
}

}  // namespace

int sn_factorize(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num) {
  return factorize(s, opt, num, true, nullptr, nullptr);
}

int sn_factorize_solve(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num, const cplx* b,
                       cplx* z) {
  return factorize(s, opt, num, false, b, z);
}

}  // namespace rp
