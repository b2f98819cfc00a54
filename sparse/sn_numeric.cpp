// The numeric step of the supernodal solver: for each supernode in postorder
// its front is assembled in place (the entries of A and the children's
// update blocks into its lpanel, upanel and a new update block), then
// factorized. With several threads the workers first factorize their own
// subtrees, then all of them share the blocks of each front at the top.
#include <algorithm>
#include <atomic>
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

void SnArray::size_for(std::size_t n) {
  if (n == n_ && p_) return;
  reset();
  if (n == 0) return;
  const std::size_t bytes = (n * sizeof(cplx) + kHugePage - 1) / kHugePage * kHugePage;
#if defined(__linux__)
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  madvise(m, bytes, MADV_HUGEPAGE);
#endif
#else
  void* m = ::operator new (bytes, std::align_val_t{kHugePage});
  std::memset(m, 0, bytes);
#endif
  p_ = static_cast<cplx*>(m);
  n_ = n;
  bytes_ = bytes;
  fresh = true;
}

void SnArray::reset() {
  if (!p_) return;
#if defined(__linux__)
  munmap(p_, bytes_);
#else
  ::operator delete (p_, std::align_val_t{kHugePage});
#endif
  p_ = nullptr;
  n_ = bytes_ = 0;
  fresh = false;
}

namespace {

// Gives the whole pages inside [p, p + n) back to the system.
void release_pages(cplx* p, std::size_t n) {
#if defined(__linux__)
  const std::uintptr_t page = 4096;
  std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t hi = lo + n * sizeof(cplx);
  lo = (lo + page - 1) / page * page;
  hi = hi / page * page;
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

void SnArray::release(std::size_t from, std::size_t to) {
  to = std::min(to, n_);
  if (to > from) release_pages(p_ + from, to - from);
}

namespace {

// What one worker needs besides the records.
struct Worker {
  LargeVec<i32> pos;                      // row -> place in the rows below the current supernode
  std::vector<int> loc;                   // places of a child's rows in the front
  std::vector<std::pair<int, int>> runs;  // runs of them on consecutive places: first, length
  LargeVec<cplx> front;                   // the lpanel when L is not kept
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
  SnNumeric& num;
  bool fresh_l, fresh_u;  // the kept panels are new mappings: zeros already
                          // (in ux, below the values)
  bool keep_l;            // L kept in lx, else built in the worker's buffer
  bool sym;               // the symmetric factorization: lower triangles only
  cplx* y;                // the right-hand side, new order, solved on the way (or null)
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
  cplx* p = job.keep_l ? job.num.lx.data() + s.l_at[sn] : w.front.data();
  cplx* q = job.num.ux.data() + s.u_at[sn];
  cplx* stack = job.num.stacks[static_cast<std::size_t>(s.cb_stack[sn])].data();
  cplx* cb = stack + s.cb_build[sn];
  const std::size_t psize = static_cast<std::size_t>(ld * ns);
  const std::size_t qsize = static_cast<std::size_t>(ms) * ns;
  if (job.keep_l && job.fresh_l)
    touch(p, psize);
  else
    zero(p, psize);
  if (job.fresh_u && s.u_at[sn + 1] <= s.values_at)
    touch(q, qsize);
  else if (!job.sym)  // the symmetric front writes the whole upanel
    zero(q, qsize);
  // the update block and its right-hand-side column
  cplx* cbr = cb + static_cast<std::ptrdiff_t>(ms) * ms;
  if (job.sym) {
    // the lower triangle and the right-hand-side column: all that is read
    for (int col = 0; col < ms; ++col) {
      cplx* from = cb + static_cast<std::ptrdiff_t>(col) * ms;
      std::fill(from + col, from + ms, cplx(0.0, 0.0));
    }
    std::fill(cbr, cbr + ms, cplx(0.0, 0.0));
  } else {
    zero(cb, static_cast<std::size_t>(ms) * (ms + 1));
  }
  for (int r = 0; r < ms; ++r) w.pos[rows[r]] = r;

  // the entries of A in the supernode's columns, in arrowhead order
  const cplx* val = job.num.ux.data() + s.values_at;
  for (int c = f; c <= l; ++c) {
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

  // the children's update blocks
  for (int cq = s.child_at[sn]; cq < s.child_at[sn + 1]; ++cq) {
    const int ch = s.child[cq];
    const int mc = static_cast<int>(s.rows_at[ch + 1] - s.rows_at[ch]);
    if (mc == 0) continue;
    const i32* crow = s.rows.data() + s.rows_at[ch];
    const cplx* src = job.num.stacks[static_cast<std::size_t>(s.cb_stack[ch])].data() + s.cb_at[ch];
    int a = 0;
    while (a < mc && crow[a] <= l) ++a;
    w.loc.resize(static_cast<std::size_t>(mc));
    for (int t = 0; t < a; ++t) w.loc[t] = crow[t] - f;
    for (int t = a; t < mc; ++t) w.loc[t] = w.pos[crow[t]];
    const int* loc = w.loc.data();
    // runs of the child's rows that land on consecutive rows of the front
    w.runs.clear();
    for (int t = 0; t < mc;) {
      int e = t + 1;
      while (e < mc && e != a && loc[e] == loc[e - 1] + 1) ++e;
      w.runs.push_back({t, e - t});
      t = e;
    }
    const auto add = [&](cplx* dst, const cplx* sc, int t0, int len) {
      double* d = reinterpret_cast<double*>(dst + loc[t0]);
      const double* x = reinterpret_cast<const double*>(sc + t0);
      for (int i = 0; i < 2 * len; ++i) d[i] += x[i];
    };
    for (int col = 0; col < mc && job.sym; ++col) {
      // the lower triangle only: rows t >= col, into the lower triangle of
      // the front (the rows keep their order)
      const cplx* sc = src + static_cast<std::ptrdiff_t>(col) * mc;
      cplx* dst = col < a ? p + loc[col] * ld : cb + static_cast<std::ptrdiff_t>(loc[col]) * ms;
      for (const auto& [t0, len] : w.runs) {
        const int lo = std::max(t0, col);
        if (lo >= t0 + len) continue;
        if (col < a)
          add(t0 < a ? dst : dst + ns, sc, lo, t0 + len - lo);
        else if (t0 >= a)
          add(dst, sc, lo, t0 + len - lo);
      }
    }
    for (int col = 0; col < mc && !job.sym; ++col) {
      const cplx* sc = src + static_cast<std::ptrdiff_t>(col) * mc;
      if (col < a) {
        cplx* dst = p + loc[col] * ld;
        for (const auto& [t0, len] : w.runs) add(t0 < a ? dst : dst + ns, sc, t0, len);
      } else {
        const int at = loc[col];
        for (int t = 0; t < a; ++t) q[at + static_cast<std::ptrdiff_t>(loc[t]) * ms] += sc[t];
        cplx* dst = cb + static_cast<std::ptrdiff_t>(at) * ms;
        for (const auto& [t0, len] : w.runs)
          if (t0 >= a) add(dst, sc, t0, len);
      }
    }
    if (job.y) {
      const cplx* sr = src + static_cast<std::ptrdiff_t>(mc) * mc;
      cplx* ys = job.y + f;
      for (int t = 0; t < a; ++t) ys[loc[t]] += sr[t];
      for (int t = a; t < mc; ++t) cbr[loc[t]] += sr[t];
    }
  }

  const int r = sn_factor_front(ns, ms, p, q, cb, job.num.rowmax.data() + f, job.tol, job.k,
                                w.scratch, workers, job.sym);
  if (r >= 0) return f + r;
  if (job.y) {
    // forward substitution: y_s = L11^-1 y_s, then the rows below
    cplx* ys = job.y + f;
    for (int j = 0; j < ns; ++j) {
      const cplx* col = p + j * ld;
      job.k.axpy(ns - j - 1, ys[j], col + j + 1, ys + j + 1);
      job.k.axpy(ms, ys[j], col + ns, cbr);
    }
  }
  if (!job.keep_l) {
    // U on and above the diagonal, packed by columns
    cplx* d = job.num.dx.data() + s.d_at[sn];
    for (int j = 0; j < ns; ++j) {
      std::memcpy(static_cast<void*>(d), p + j * ld,
                  sizeof(cplx) * static_cast<std::size_t>(j + 1));
      d += j + 1;
    }
  }
  if (s.cb_at[sn] != s.cb_build[sn] && ms > 0) {
    cplx* to = stack + s.cb_at[sn];
    if (!job.sym) {
      std::memmove(static_cast<void*>(to), cb,
                   sizeof(cplx) * static_cast<std::size_t>(ms) * (ms + 1));
    } else {
      // the lower triangle column by column, then the right-hand side, in
      // the order that reads every column before it is overwritten
      auto move = [&](int col) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(col) * ms + (col < ms ? col : 0);
        const std::size_t len = static_cast<std::size_t>(col < ms ? ms - col : ms);
        std::memmove(static_cast<void*>(to + at), cb + at, sizeof(cplx) * len);
      };
      if (to < cb)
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
    if (hi > lo) job.num.ux.release(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
  }
  return -1;
}

void make_worker(Worker& w, int n, const DenseKernels& k, int scratch_threads, std::size_t front) {
  w.pos.assign(static_cast<std::size_t>(n), 0);
  w.front.resize(front);
  w.scratch.apack.resize(static_cast<std::size_t>(scratch_threads));
  w.scratch.bpack.resize(static_cast<std::size_t>(scratch_threads));
  for (int t = 0; t < scratch_threads; ++t) {
    w.scratch.apack[t].resize(dense_apack_doubles(k));
    w.scratch.bpack[t].resize(dense_bpack_doubles(k));
  }
}

}  // namespace

namespace {

// The largest modulus of every row of A, from the values in arrowhead order.
void row_bounds(const SnSymbolic& s, const cplx* v, SnNumeric& num) {
  const int n = s.n;
  num.rowmax.assign(static_cast<std::size_t>(n), 0.0);
  double* rowmax = num.rowmax.data();
  for (int c = 0; c < n; ++c) {
    for (i64 e = s.ah_at[c]; e < s.ah_at[c + 1]; ++e) {
      // the row of A the entry came from, in the new order
      const i32 d = s.ah_dst[e];
      const int row = d >= 0 ? d : c;
      rowmax[row] = std::max(rowmax[row], std::abs(v[e]));
    }
  }
}

}  // namespace

void sn_load_values(const SnSymbolic& s, const cplx* avec, SnNumeric& num) {
  const i64 nnz = s.ah_at[s.n];
  num.ux.size_for(static_cast<std::size_t>(s.ux_size));
  cplx* v = num.ux.data() + s.values_at;
  for (i64 e = 0; e < nnz; ++e) v[e] = avec[s.ah_src[e] + 1];
  num.has_values = true;
  row_bounds(s, v, num);
  sn_find_symmetry(s, v, num);
}

int sn_factorize(const SnSymbolic& s, const cplx* avec, const SnOptions& opt, SnNumeric& num) {
  sn_load_values(s, avec, num);
  return sn_factorize(s, opt, num);
}

namespace {

// The numeric factorization, keeping L or not, with the forward substitution
// of y (new order) on the way when y is not null.
int factorize(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num, bool keep_l, cplx* y) {
  const auto t0 = std::chrono::steady_clock::now();
  const int n = s.n;
  const DenseKernels& k = dense_kernels(opt.kernel_level);
  if (keep_l) {
    num.dx.reset();
    num.lx.size_for(static_cast<std::size_t>(s.l_at[s.nsuper]));
  } else {
    num.lx.reset();
    num.dx.size_for(static_cast<std::size_t>(s.d_at[s.nsuper]));
  }
  num.has_l = keep_l;
  if (!num.has_values || num.ux.size() != static_cast<std::size_t>(s.ux_size))
    throw std::logic_error("sn_factorize: the values of A are not loaded");
  num.stacks.resize(s.stack_size.size());
  for (std::size_t t = 0; t < s.stack_size.size(); ++t)
    num.stacks[t].size_for(static_cast<std::size_t>(s.stack_size[t]));
  const bool sym = opt.symmetric && num.symmetric;
  num.sym_used = sym;
  if (sym) {
    // the one-way couplings leave the matrix for the right-hand side
    cplx* v = num.ux.data() + s.values_at;
    for (const i64 e : num.ow_pos) v[e] = cplx(0.0, 0.0);
    if (y) sn_one_way_loads(num, y);
  }
  Job job{
      s,  k, opt.pivot_tol, num, keep_l && num.lx.fresh, num.ux.fresh, keep_l, sym, y, {}, nullptr,
      {}, {}};
  num.lx.fresh = num.ux.fresh = num.dx.fresh = false;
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
  const int threads = std::max(1, s.threads);
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t)
    make_worker(workers[t], n, k, t == 0 ? threads : 1,
                keep_l ? 0 : static_cast<std::size_t>(s.max_lpanel));
  // The first failing pivot is the one a single thread would meet: each
  // worker stops at its own first failure only, and the top supernodes are
  // factorized up to the first failure found (their subtrees lie before them).
  int failed = -1;
  if (threads > 1) {
    std::vector<int> fail(static_cast<std::size_t>(threads), -1);
    auto run = [&](int t) {
      for (int sn = 0; sn < s.nsuper; ++sn) {
        if (s.worker[sn] != t) continue;
        const int r = factor_supernode(job, sn, workers[t], 1);
        if (r >= 0) {
          fail[t] = r;
          return;
        }
      }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(run, t);
    run(0);
    for (auto& h : helpers) h.join();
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
  return num.flag;
}

}  // namespace

int sn_factorize(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num) {
  return factorize(s, opt, num, true, nullptr);
}

int sn_factorize_solve(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num, const cplx* b,
                       cplx* z) {
  const int n = s.n;
  LargeVec<cplx> y(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) y[k] = b[s.perm[k] + 1];
  if (factorize(s, opt, num, false, y.data()) != 0) return num.flag;
  sn_back_substitute(s, num, y.data());
  for (int k = 0; k < n; ++k) z[s.perm[k] + 1] = y[k];
  return 0;
}

}  // namespace rp
