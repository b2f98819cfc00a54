// The front door (solver.hpp): the key of an analysis, and each step handed
// to the back end of the options.
#include "sparse/solver.hpp"

#include <algorithm>
#include <chrono>
#include <new>

#include "sparse/sn_internal.hpp"

namespace rp {

namespace {

// A 64-bit fingerprint of count integers, four lanes of FNV-1a folded
// together (the lanes keep the loop from waiting on one multiplication).
std::uint64_t fingerprint(const std::int32_t* p, std::size_t count) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h[4] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0x9e3779b97f4a7c15ULL,
                        0x7f4a7c159e3779b9ULL};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4)
    for (int l = 0; l < 4; ++l) h[l] = (h[l] ^ static_cast<std::uint32_t>(p[i + l])) * kPrime;
  for (; i < count; ++i) h[0] = (h[0] ^ static_cast<std::uint32_t>(p[i])) * kPrime;
  std::uint64_t f = count;
  for (const std::uint64_t x : h) f = (f ^ x) * kPrime;
  return f;
}

// Bytes of the row-by-row factors' values (with the reciprocal pivots and
// the two working vectors) and of their integer structure.
double lu_value_bytes(const LuFactors& f) {
  return (static_cast<double>(f.nl) + f.nu + 3.0 * f.n) * sizeof(cplx);
}
double lu_structure_bytes(const LuFactors& f) {
  return (static_cast<double>(f.nl) + f.nu + 2.0 * f.n) * 4.0;
}

}  // namespace

Solver::Key Solver::key_of(const SparseMatrixRef& a, const SolverOptions& opt) {
  Key k;
  k.method = opt.method;
  k.ordering = opt.ordering;
  k.n = a.n;
  if (opt.method == Method::mumps) k.mumps = opt.mumps;
  k.stored = static_cast<long long>(a.ia[a.n + 1]) - 1;
  k.pattern = fingerprint(a.ia + 1, static_cast<std::size_t>(a.n) + 1) ^
              (fingerprint(a.ja + 1, static_cast<std::size_t>(k.stored)) << 1);
  if (opt.ordering == Ordering::given) k.order = fingerprint(opt.order.data(), opt.order.size());
  // the thread plan belongs to the supernodal analysis, the work space to the
  // row-by-row one
  if (opt.method == Method::supernodal)
    k.threads = opt.threads < 1 ? 1 : opt.threads;
  else
    k.work_slots = opt.work_slots;
  return k;
}

SnOptions Solver::sn_options() const {
  SnOptions o;
  o.ordering = opt_.ordering;
  o.threads = opt_.threads < 1 ? 1 : opt_.threads;
  o.kernel_level = opt_.kernel_level;
  o.symmetric = opt_.symmetric;
  o.pivot_tol = opt_.pivot_tol;
  return o;
}

LuOptions Solver::lu_options() const {
  LuOptions o;
  o.kernel_level = opt_.kernel_level;
  o.pivot_tol = opt_.pivot_tol;
  return o;
}

SolverStatus Solver::fail(SolverStage stage, int flag) {
  SolverStatus st;
  st.flag = flag;
  st.stage = stage;
  if (flag > 8 * n_ && flag <= 9 * n_) st.pivot = flag - 8 * n_;
  factored_ = false;
  return st;
}

// A refused memory request of the supernodal solver: its numeric arrays go,
// the status tells what the numeric step needs.
SolverStatus Solver::sn_memory(SolverStage stage) {
  num_ = SnNumeric{};
  SolverStatus st = fail(stage, 10 * n_ + 1);
  st.bytes_needed = sn_numeric_bytes(sym_, false);
  return st;
}

void Solver::reserve(const SolverOptions& opt) {
  const int slots = opt.method == Method::row_by_row ? opt.work_slots : 1;
  if (work_.size() != slots) {
    factored_ = false;  // the row-by-row analysis lived there
    work_.resize(slots);
  }
}

bool Solver::holds(const SparseMatrixRef& a, const SolverOptions& opt) const {
  return factored_ && key_ == key_of(a, opt);
}

SolverStatus Solver::assemble_shares(const std::vector<char>& payload, int n, std::uint64_t pattern,
                                     cplx* rhs) {
  if (!mumps_) mumps_ = std::make_shared<MumpsBackend>();
  // the analysis held stays valid for the same pattern only
  loaded_ = false;
  analysed_ = false;
  if (shares_pattern_ != pattern) factored_ = false;
  shares_pattern_ = pattern;
  n_ = n;
  return mumps_status(SolverStage::analysis, mumps_->assemble_shares(payload, n, rhs));
}

// A failed step of MUMPS in the scheme of the other back ends: a singular
// matrix as a negligible pivot (8n + k, k the first pivot not eliminated),
// a memory shortage as a refused request with MUMPS's estimate, anything
// else 12n - INFOG(1); the detail names INFOG and the estimates.
SolverStatus Solver::mumps_status(SolverStage stage, const MumpsResult& r) {
  if (r.ok()) return SolverStatus{};
  SolverStatus st;
  const int e = r.info1;
  if (e == -10)
    st = fail(stage, 8 * n_ + std::max(1, std::min(n_, r.info2 + 1)));
  else
    st = fail(stage, 12 * n_ - e);
  const bool memory = e == -8 || e == -9 || e == -11 || e == -12 || e == -13 || e == -14 ||
                      e == -15 || e == -17 || e == -19 || e == -20;
  if (memory) st.bytes_needed = r.estimated_bytes > 0 ? r.estimated_bytes : 1.0;
  st.detail = r.message();
  return st;
}

SolverStatus Solver::analyse(const SparseMatrixRef& a, const SolverOptions& opt) {
  reserve(opt);
  const bool shares = opt.method == Method::mumps && mumps_ && mumps_->shares_pending();
  Key key;
  if (shares) {
    key.method = Method::mumps;
    key.ordering = opt.ordering;
    key.n = a.n;
    key.pattern = shares_pattern_;
    key.mumps = opt.mumps;
    if (opt.ordering == Ordering::given)
      key.order = fingerprint(opt.order.data(), opt.order.size());
  } else {
    key = key_of(a, opt);
  }
  opt_ = opt;
  const bool reuse = factored_ && key_ == key;
  // held again only once a factorization on it succeeds
  factored_ = false;
  loaded_ = false;
  analysed_ = reuse;
  if (reuse) {
    SolverStatus st;
    st.reused = true;
    return st;
  }
  method_ = opt.method;
  key_ = key;
  n_ = a.n;
  ++analyses_;
  if (method_ == Method::mumps) {
    if (!mumps_) mumps_ = std::make_shared<MumpsBackend>();
    MumpsSettings ms = opt.mumps;
    if (opt.ordering != Ordering::given && ms.ordering == "given") ms.ordering = "auto";
    const MumpsResult r = shares ? mumps_->analyse_shares(ms, opt.order)
                                 : mumps_->analyse_central(a.n, a.ia, a.ja, ms, opt.order);
    SolverStatus st = mumps_status(SolverStage::analysis, r);
    analysed_ = st.ok();
    return st;
  }
  SolverStatus st = method_ == Method::row_by_row ? lu_analyse(a) : sn_analyse_into(a);
  analysed_ = st.ok();
  return st;
}

SolverStatus Solver::lu_analyse(const SparseMatrixRef& a) {
  const int n = a.n;
  c_.size_for(n);
  ic_.size_for(n);
  const int slots = work_.size();
  int flag = 0;
  lu_order_seconds_ = 0;
  if (opt_.ordering == Ordering::given && sn_is_permutation(opt_.order, n)) {
    for (int k = 0; k < n; ++k) {
      c_(k + 1) = opt_.order[static_cast<std::size_t>(k)] + 1;
      ic_(c_(k + 1)) = k + 1;
    }
  } else {
    const auto t0 = std::chrono::steady_clock::now();
    // mode 1 orders only: it reads the pattern and changes none of A
    zodrv(n, const_cast<std::int32_t*>(a.ia), const_cast<std::int32_t*>(a.ja),
          const_cast<cplx*>(a.avec), c_.p(), ic_.p(), slots, work_, 1, flag);
    lu_order_seconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (flag != 0) return fail(SolverStage::ordering, flag);
  }
  // the symbolic factorization alone (mode 5), which tells what the factors need
  int esp = 0;
  zndrv(n, c_.p(), c_.p(), ic_.p(), a.ia, a.ja, a.avec, nullptr, nullptr, slots, work_, esp, 5,
        flag, lu_options());
  SolverStatus st = flag == 0 ? SolverStatus{} : fail(SolverStage::analysis, flag);
  st.excess = esp;
  return st;
}

SolverStatus Solver::sn_analyse_into(const SparseMatrixRef& a) {
  SnOptions o = sn_options();
  if (opt_.ordering == Ordering::given) o.given_order = opt_.order;
  try {
    sn_analyse(a.n, a.ia, a.ja, o, sym_);
  } catch (const std::bad_alloc&) {
    return sn_memory(SolverStage::analysis);
  }
  if (sym_.flag != 0) return fail(SolverStage::analysis, sym_.flag);
  return SolverStatus{};
}

SolverStatus Solver::load(const SparseMatrixRef& a) {
  if (!analysed_) return fail(SolverStage::factorization, 11 * n_ + 1);
  a_ = a;
  loaded_ = true;
  if (method_ == Method::row_by_row) return SolverStatus{};
  if (method_ == Method::mumps) {
    if (!mumps_->shares_pending()) mumps_->load_central(a.avec);
    return SolverStatus{};
  }
  try {
    sn_load_values(sym_, a.avec, num_);
  } catch (const std::bad_alloc&) {
    loaded_ = false;
    return sn_memory(SolverStage::factorization);
  }
  return SolverStatus{};
}

SolverStatus Solver::lu_factor(const cplx* b, cplx* z) {
  int esp = 0, flag = 0;
  zndrv(n_, c_.p(), c_.p(), ic_.p(), a_.ia, a_.ja, a_.avec, b, z, work_.size(), work_, esp, 2, flag,
        lu_options());
  SolverStatus st = flag == 0 ? SolverStatus{} : fail(SolverStage::factorization, flag);
  factored_ = flag == 0;
  st.excess = esp;
  return st;
}

// The supernodal factorization by sn_factorize (keep_l) or
// sn_factorize_solve: its flag, or the refused memory request, as a status.
SolverStatus Solver::sn_factor(bool keep_l, const cplx* b, cplx* z) {
  int flag = 0;
  try {
    flag = keep_l ? sn_factorize(sym_, sn_options(), num_)
                  : sn_factorize_solve(sym_, sn_options(), num_, b, z);
  } catch (const std::bad_alloc&) {
    return sn_memory(SolverStage::factorization);
  }
  if (flag != 0) return fail(SolverStage::factorization, flag);
  has_l_ = keep_l;
  factored_ = true;
  return SolverStatus{};
}

SolverStatus Solver::mumps_factor(const cplx* b, cplx* z) {
  SolverStatus st = mumps_status(SolverStage::factorization, mumps_->factor());
  factored_ = st.ok();
  if (st.ok() && b) st = mumps_status(SolverStage::solve, mumps_->solve(b, z));
  return st;
}

SolverStatus Solver::factor_solve(const cplx* b, cplx* z) {
  if (!loaded_) return fail(SolverStage::factorization, 11 * n_ + 1);
  loaded_ = false;
  if (method_ == Method::mumps) return mumps_factor(b, z);
  return method_ == Method::row_by_row ? lu_factor(b, z) : sn_factor(false, b, z);
}

SolverStatus Solver::factor() {
  if (!loaded_) return fail(SolverStage::factorization, 11 * n_ + 1);
  loaded_ = false;
  if (method_ == Method::supernodal) return sn_factor(true, nullptr, nullptr);
  if (method_ == Method::mumps) return mumps_factor(nullptr, nullptr);
  // the row-by-row factorization solves on the way: a zero right-hand side
  zero_b_.assign(static_cast<std::size_t>(n_) + 1, cplx(0.0, 0.0));
  scratch_z_.assign(zero_b_.size(), cplx(0.0, 0.0));
  return lu_factor(zero_b_.data(), scratch_z_.data());
}

SolverStatus Solver::solve(const cplx* b, cplx* z) {
  if (!factored_ || (method_ == Method::supernodal && !has_l_)) {
    SolverStatus st;
    st.flag = 11 * n_ + 1;
    st.stage = SolverStage::solve;
    return st;
  }
  if (method_ == Method::mumps) return mumps_status(SolverStage::solve, mumps_->solve(b, z));
  if (method_ == Method::row_by_row) {
    int esp = 0, flag = 0;
    zndrv(n_, c_.p(), c_.p(), ic_.p(), a_.ia, a_.ja, a_.avec, b, z, work_.size(), work_, esp, 3,
          flag, lu_options());
  } else {
    sn_solve(sym_, num_, b, z);
  }
  return SolverStatus{};
}

SolverFigures Solver::figures() const {
  SolverFigures f;
  f.n = n_;
  if (method_ == Method::mumps) {
    // the factors as MUMPS counts them (L and U together, on all ranks)
    if (!mumps_) return f;
    f.fill_l = static_cast<long long>(mumps_->factor_entries());
    f.entries_kept = mumps_->factor_entries();
    f.factor_bytes = mumps_->estimated_bytes();
    f.bytes_kept = mumps_->factor_bytes();
    f.operations = mumps_->operations();
    f.order_given = opt_.ordering == Ordering::given && opt_.mumps.ordering == "given";
    return f;
  }
  if (method_ == Method::supernodal) {
    f.fill_l = sym_.l_entries;  // L's diagonal counted once, in L
    f.fill_u = sym_.u_entries - n_;
    f.entries_kept = static_cast<double>(sym_.stored_u);
    f.factor_bytes = sn_numeric_bytes(sym_, false);
    f.bytes_kept = f.factor_bytes + sn_symbolic_bytes(sym_);
    f.symmetric = num_.sym_used;
    f.operations = num_.sym_used ? sym_.madds_sym : sym_.madds;
    f.supernodes = sym_.nsuper;
    f.largest_front = sym_.max_front;
    for (const auto t : sym_.stack_size) f.stack_bytes += static_cast<double>(t) * sizeof(cplx);
    f.order_given = sym_.order_given;
    f.order_seconds = sym_.order_seconds;
    f.analysis_seconds = sym_.analyse_seconds;
    return f;
  }
  if (work_.size() <= 1) return f;
  f.order_seconds = lu_order_seconds_;
  const LuFactors lu = lu_factors(n_, work_.size(), work_);
  f.fill_l = static_cast<long long>(lu.nl) + lu.n;  // L holds the pivots on its diagonal
  f.fill_u = lu.nu;                                 // U has a unit diagonal, not stored
  f.entries_kept = static_cast<double>(lu.nl) + lu.nu;
  f.factor_bytes = lu_value_bytes(lu);
  f.bytes_kept = f.factor_bytes + lu_structure_bytes(lu);
  f.order_given = opt_.ordering == Ordering::given && sn_is_permutation(opt_.order, n_);
  // row k of L times the rows of U it reaches
  for (int k = 1; k <= n_; ++k)
    for (int j = lu.lrow[k]; j < lu.lrow[k + 1]; ++j)
      f.operations += lu.urow[lu.lcol[j] + 1] - lu.urow[lu.lcol[j]];
  return f;
}

}  // namespace rp
