// The numeric step of the supernodal solver: for each supernode in postorder
// its front is assembled in place (the entries of A and the children's
// update blocks into its lpanel, upanel and a new update block), then
// factorized. With several threads the workers first factorize their own
// subtrees, then all of them share the blocks of each front at the top.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "sparse/sn_internal.hpp"

namespace rp {

namespace {

// What one worker needs besides the records.
struct Worker {
  std::vector<i32> pos;  // row -> place in the rows below the current supernode
  std::vector<int> loc;  // places of a child's rows in the front
  FrontScratch scratch;
};

struct Job {
  const SnSymbolic& s;
  const YaleView a;
  const cplx* avec;
  const DenseKernels& k;
  double tol;
  SnNumeric& num;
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
  cplx* p = job.num.lx.data() + s.l_at[sn];
  cplx* q = job.num.ux.data() + s.u_at[sn];
  cplx* stack = job.num.stacks[static_cast<std::size_t>(s.cb_stack[sn])].data();
  cplx* cb = stack + s.cb_build[sn];
  std::memset(static_cast<void*>(p), 0, sizeof(cplx) * static_cast<std::size_t>(ld * ns));
  std::memset(static_cast<void*>(q), 0, sizeof(cplx) * static_cast<std::size_t>(ms) * ns);
  std::memset(static_cast<void*>(cb), 0, sizeof(cplx) * static_cast<std::size_t>(ms) * ms);
  for (int r = 0; r < ms; ++r) w.pos[rows[r]] = r;

  // the entries of A in the supernode's rows and columns
  const cplx* av = job.avec + 1;  // 0-based positions
  for (int c = f; c <= l; ++c) {
    const int jc = c - f;
    const int i = s.perm[c];
    for (i64 pp = job.a.at(i); pp < job.a.at(i + 1); ++pp) {
      const int r = s.iperm[job.a.col(pp)];
      if (r < c) continue;
      if (r == c) {
        p[jc + jc * ld] = av[pp];
        continue;
      }
      // A(c, r) in U, its partner A(r, c) in L
      const i32 tp = s.tpos[pp];
      if (r <= l) {
        p[jc + (r - f) * ld] = av[pp];
        if (tp >= 0) p[(r - f) + jc * ld] = av[tp];
      } else {
        const int at = w.pos[r];
        q[at + static_cast<std::ptrdiff_t>(jc) * ms] = av[pp];
        if (tp >= 0) p[ns + at + jc * ld] = av[tp];
      }
    }
    for (i64 t = s.lonly_at[i]; t < s.lonly_at[i + 1]; ++t) {
      const int r = s.iperm[s.lonly_row[t]];  // A(r, c) without A(c, r)
      if (r < c) continue;
      if (r <= l) p[(r - f) + jc * ld] = av[s.lonly_pos[t]];
      else p[ns + w.pos[r] + jc * ld] = av[s.lonly_pos[t]];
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
    for (int col = 0; col < mc; ++col) {
      const cplx* sc = src + static_cast<std::ptrdiff_t>(col) * mc;
      if (col < a) {
        cplx* dst = p + loc[col] * ld;
        for (int t = 0; t < a; ++t) dst[loc[t]] += sc[t];
        cplx* below = dst + ns;
        for (int t = a; t < mc; ++t) below[loc[t]] += sc[t];
      } else {
        const int at = loc[col];
        for (int t = 0; t < a; ++t) q[at + static_cast<std::ptrdiff_t>(loc[t]) * ms] += sc[t];
        cplx* dst = cb + static_cast<std::ptrdiff_t>(at) * ms;
        for (int t = a; t < mc; ++t) dst[loc[t]] += sc[t];
      }
    }
  }

  const int r = sn_factor_front(ns, ms, p, q, cb, job.num.rowmax.data() + f, job.tol, job.k,
                                w.scratch, workers);
  if (r >= 0) return f + r;
  if (s.cb_at[sn] != s.cb_build[sn] && ms > 0)
    std::memmove(static_cast<void*>(stack + s.cb_at[sn]), cb,
                 sizeof(cplx) * static_cast<std::size_t>(ms) * ms);
  return -1;
}

void make_worker(Worker& w, int n, const DenseKernels& k, int scratch_threads) {
  w.pos.assign(static_cast<std::size_t>(n), 0);
  w.scratch.apack.resize(static_cast<std::size_t>(scratch_threads));
  w.scratch.bpack.resize(static_cast<std::size_t>(scratch_threads));
  for (int t = 0; t < scratch_threads; ++t) {
    w.scratch.apack[t].resize(dense_apack_doubles(k));
    w.scratch.bpack[t].resize(dense_bpack_doubles(k));
  }
}

}  // namespace

int sn_factorize(const SnSymbolic& s, const std::int32_t* ia, const std::int32_t* ja,
                 const cplx* avec, const SnOptions& opt, SnNumeric& num) {
  const auto t0 = std::chrono::steady_clock::now();
  const int n = s.n;
  const DenseKernels& k = dense_kernels(opt.kernel_level);
  const std::size_t lsize = static_cast<std::size_t>(s.l_at[s.nsuper]);
  const std::size_t usize = static_cast<std::size_t>(s.u_at[s.nsuper]);
  if (num.lx.size() != lsize) {
    num.lx = LargeVec<cplx>();
    num.lx.resize(lsize);
  }
  if (num.ux.size() != usize) {
    num.ux = LargeVec<cplx>();
    num.ux.resize(usize);
  }
  num.stacks.resize(s.stack_size.size());
  for (std::size_t t = 0; t < s.stack_size.size(); ++t)
    if (num.stacks[t].size() != static_cast<std::size_t>(s.stack_size[t])) {
      num.stacks[t] = LargeVec<cplx>();
      num.stacks[t].resize(static_cast<std::size_t>(s.stack_size[t]));
    }
  // the largest modulus of each row of A, in the new order
  num.rowmax.assign(static_cast<std::size_t>(n), 0.0);
  const YaleView a{n, ia, ja};
  for (int kk = 0; kk < n; ++kk) {
    const int i = s.perm[kk];
    double m = 0.0;
    for (i64 p = a.at(i); p < a.at(i + 1); ++p) m = std::max(m, std::abs(avec[p + 1]));
    num.rowmax[kk] = m;
  }

  Job job{s, a, avec, k, opt.pivot_tol, num};
  const int threads = std::max(1, s.threads);
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) make_worker(workers[t], n, k, t == 0 ? threads : 1);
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
  num.factor_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return num.flag;
}

}  // namespace rp
