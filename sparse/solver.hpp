// The sparse direct solver's front door: one record that analyses the pattern
// of a complex matrix A (Yale storage, 1-based), factorizes its values without
// pivoting and solves A z = b, by one of two back ends:
//
//   row by row   minimum degree (zodrv) and the row-by-row LU (zndrv) in one
//                work space, sparse.hpp;
//   supernodal   the multifrontal factorization on dense blocks, with
//                threads and the symmetric factorization where the values
//                allow, supernodal.hpp;
//   mumps        the distributed factorization of parallel MUMPS on the
//                ranks of an MPI job, mumps.hpp (a build without MPI refuses
//                it: every step fails with flag 12n + 1001).
//
// Every step returns a SolverStatus: a flag of the scheme in sparse.hpp, the
// stage that set it, the failing pivot and the bytes a refused memory request
// needed (flag 10n + 1); an error of MUMPS -e (INFOG(1)) other than a singular
// matrix or a memory shortage is 12n + e, with MUMPS's figures in detail; a step out of turn (a
// factorization of nothing loaded, a solve without factors) is 11n + 1 and does nothing. The
// analysis is kept: analyse on the pattern and options it holds does nothing, so that a run on the
// same grid factorizes only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "core/workspace.hpp"
#include "sparse/mumps.hpp"
#include "sparse/sparse.hpp"
#include "sparse/supernodal.hpp"

namespace rp {

enum class Method { row_by_row, supernodal, mumps };

struct SolverOptions {
  Method method = Method::supernodal;
  Ordering ordering = Ordering::minimum_degree;
  std::vector<std::int32_t> order;  // given: order[k] is the unknown (0-based) eliminated k-th
  int threads = 1;                  // supernodal: 1 or more
  int kernel_level = -1;            // vector kernels of either back end; -1: the widest
  bool symmetric = true;            // supernodal: L D L^T where the values allow it
  double pivot_tol = kPivotTol;     // relative pivot threshold (sparse.hpp)
  int work_slots = kWorkSize;       // row by row: complex slots of its work space
  MumpsSettings mumps;              // mumps: its ordering, compression and storage
};

// Where a step failed.
enum class SolverStage { none, ordering, analysis, factorization, solve };

struct SolverStatus {
  int flag = 0;  // 0, or a code of the scheme of sparse.hpp
  SolverStage stage = SolverStage::none;
  int pivot = 0;  // k (1-based, in the new order) of a pivot zero or negligible (flag 8n + k)
  // The row-by-row work space's excess storage in complex slots after its
  // analysis or factorization (esp of zndrv; negative: short by that many);
  // 0 for the supernodal solver.
  int excess = 0;
  double bytes_needed = 0;  // > 0: a memory request of the supernodal solver was refused
  bool reused = false;      // analyse: the analysis held served the pattern
  std::string detail;       // mumps: its INFOG and memory estimates, when a step failed
  bool ok() const { return flag == 0 && bytes_needed == 0; }
};

// What the analysis and the last factorization came to.
struct SolverFigures {
  int n = 0;
  long long fill_l = 0;     // entries of L, its diagonal included (exact fill)
  long long fill_u = 0;     // entries of U beside its diagonal
  double entries_kept = 0;  // entries the one-right-hand-side factorization keeps
  double factor_bytes = 0;  // bytes the numeric step of factor_solve allocates
  double bytes_kept = 0;    // bytes held between factorizations (factors and analysis)
  double operations = 0;    // complex multiply-adds of the factorization taken
  bool symmetric = false;   // supernodal: the last factorization was L D L^T
  int supernodes = 0, largest_front = 0;
  double stack_bytes = 0;    // supernodal: the stacks of update blocks
  bool order_given = false;  // the caller's order was taken
  double order_seconds = 0;  // of the analysis, the ordering
  double analysis_seconds = 0;
};

// A Yale matrix of order n (1-based arrays: row i at ia[i] .. ia[i+1]-1 of ja
// and avec); the analysis reads ia and ja only.
struct SparseMatrixRef {
  int n = 0;
  const std::int32_t* ia = nullptr;
  const std::int32_t* ja = nullptr;
  const cplx* avec = nullptr;
};

class Solver {
 public:
  // Sizes what the options need before any analysis (the row-by-row work
  // space; the supernodal solver none, and gives that space back), so that a
  // refusal comes where the caller sizes its arrays: throws std::bad_alloc.
  void reserve(const SolverOptions& opt);
  // Whether the solver holds an analysis for this pattern (n, ia, ja, by
  // their fingerprint) and the options that shape it (method, ordering and
  // order, threads or work space): one on which a factorization succeeded.
  bool holds(const SparseMatrixRef& a, const SolverOptions& opt) const;
  // Ordering and symbolic factorization of a's pattern, unless held (the
  // status says reused). Reserves as reserve does (a refusal throws).
  SolverStatus analyse(const SparseMatrixRef& a, const SolverOptions& opt);
  // Takes the values of a matrix of the pattern analysed. The supernodal
  // solver copies them (in the order it reads them), so that A may go before
  // the factors grow; the row-by-row one reads A until it has factorized.
  SolverStatus load(const SparseMatrixRef& a);
  bool values_copied() const { return method_ != Method::row_by_row; }
  // mumps: every rank of the job assembles its share of the system from
  // payload (mumps_set_share_assembler); the next analyse takes the shares
  // instead of a's pattern (a.n only), the next load their values. The
  // summed right-hand side goes to rhs (1-based, n entries). pattern names the
  // shares' pattern, so that an analysis of the same one is kept.
  SolverStatus assemble_shares(const std::vector<char>& payload, int n, std::uint64_t pattern,
                               cplx* rhs);
  // The factorization of the values loaded, keeping L and U; then any number
  // of solves z = A^-1 b (b, z 1-based, n entries).
  SolverStatus factor();
  SolverStatus solve(const cplx* b, cplx* z);
  // One right-hand side: the factorization with the solve (the supernodal
  // solver does the forward substitution on the way and keeps U only).
  SolverStatus factor_solve(const cplx* b, cplx* z);
  // After a successful factorization.
  bool factored() const { return factored_; }
  SolverFigures figures() const;
  Method method() const { return method_; }
  int analyses() const { return analyses_; }  // analyses done (not those skipped)

 private:
  struct Key {
    Method method = Method::supernodal;
    Ordering ordering = Ordering::minimum_degree;
    int n = -1, threads = 0, work_slots = 0;
    long long stored = -1;
    std::uint64_t pattern = 0, order = 0;
    MumpsSettings mumps;
    bool operator==(const Key&) const = default;
  };
  static Key key_of(const SparseMatrixRef& a, const SolverOptions& opt);
  SnOptions sn_options() const;
  LuOptions lu_options() const;
  SolverStatus fail(SolverStage stage, int flag);
  SolverStatus lu_analyse(const SparseMatrixRef& a);
  SolverStatus lu_factor(const cplx* b, cplx* z);
  SolverStatus sn_analyse_into(const SparseMatrixRef& a);
  SolverStatus sn_memory(SolverStage stage);
  SolverStatus sn_factor(bool keep_l, const cplx* b, cplx* z);
  SolverStatus mumps_status(SolverStage stage, const MumpsResult& r);
  SolverStatus mumps_factor(const cplx* b, cplx* z);

  Method method_ = Method::supernodal;
  SolverOptions opt_;
  bool analysed_ = false;  // the last analyse succeeded: values may be loaded
  bool loaded_ = false;    // values taken since the analysis or the last factorization
  bool factored_ = false;  // the last factorization succeeded
  bool has_l_ = false;     // supernodal: L kept (factor), not only U (factor_solve)
  Key key_;
  int analyses_ = 0;
  int n_ = 0;
  // row by row: the orders (1-based), the work space, the matrix loaded
  Vec1<std::int32_t> c_{0}, ic_{0};
  mutable WorkSpace work_{1};  // read by figures (the view of the factors)
  SparseMatrixRef a_;
  std::vector<cplx> zero_b_, scratch_z_;
  double lu_order_seconds_ = 0;
  // supernodal: the symbolic and numeric records
  SnSymbolic sym_;
  SnNumeric num_;
  // mumps: rank 0's handle on the job's instance
  std::shared_ptr<MumpsBackend> mumps_;
  std::uint64_t shares_pattern_ = 0;
};

}  // namespace rp
