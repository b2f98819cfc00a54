// Supernodal sparse LU without pivoting of a complex system A z = b whose
// matrix is given in Yale storage (1-based rows ia, columns ja, values avec,
// as for zndrv). Three steps, each a plain routine over records:
//
//   sn_analyse    ordering (minimum degree, or an order the caller gives),
//                 elimination tree, column counts, supernodes, their row
//                 lists, the offsets of every factor block, the work space
//                 of the numeric step: a symbolic record, for the pattern
//                 alone;
//   sn_factorize  the numeric factorization on it (multifrontal: each
//                 supernode's front assembled from A and its children's
//                 update blocks, factorized by dense block kernels);
//   sn_solve      forward and back substitution on the supernodes.
//
// The symbolic record serves every matrix of the same pattern; the numeric
// record keeps its arrays, all in one arena, from one factorization to the
// next. sn_load_values
// copies the values of A into the numeric record in the order the
// factorization reads them, so that the caller can release A before the
// factors grow; the copy lies where the factors overwrite it as the
// factorization consumes it.
//
// Numbering. The solver's records are 0-based: new index k is the unknown
// perm[k] (0-based) of A; iperm is the inverse. The interface arrays (ia, ja,
// avec, b, z) keep their 1-based convention.
//
// Factors. M = A(perm, perm) = L U, L unit lower triangular, U upper
// triangular with the pivots on its diagonal. Supernode s holds the columns
// first[s] .. first[s+1]-1 (ns of them) of L and the same rows of U, with the
// same structure below (rows rows[rows_at[s] ..], ms of them, increasing):
//   lpanel (l_at[s]): (ns + ms) x ns by columns: the diagonal block (L unit
//                     lower below its diagonal, U on and above it), then the
//                     ms rows of L below;
//   upanel (u_at[s]): ms x ns by columns: the transpose of the ns x ms block
//                     of U right of the diagonal block.
// sn_factorize_solve keeps U only: the forward substitution is done on the way
// (the right-hand side travels as one more column of the update blocks), the
// lpanel is built in a work buffer, and its upper triangle (U on and above
// the diagonal, packed by columns) is kept at d_at[s].
// 16 bytes per stored entry, one index list per supernode; offsets are
// 64-bit. Relaxed supernodes store a few explicit zeros.
//
// Flags, as in the scheme of sparse.hpp: n + r (row r of A has no entry),
// 2n + r (row r holds a column twice), 8n + k (pivot k, 1-based in the new
// order, zero or negligible: |p| <= pivot_tol * largest |entry| of its row of
// A), 10n + 1 (a memory request failed).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/large_block.hpp"
#include "core/types.hpp"
#include "sparse/sparse.hpp"

namespace rp {

struct SnOptions {
  Ordering ordering = Ordering::minimum_degree;
  int threads = 1;  // 1 or more: independent subtrees, then the top fronts' blocks
  // With several threads, a front of the top of the tree of order (ns + ms)
  // at least shared_front is assembled, and the steps around its dense
  // kernels done, by all of them (the same bits whatever the value).
  int shared_front = 256;
  int kernel_level = -1;  // dense kernels (dense_kernels.hpp); -1: the widest
  // The symmetric factorization (M = L D L^T, half the operations) when the
  // matrix loaded is symmetric apart from rows that hold only their diagonal
  // (sn_load_values finds out); false: always the unsymmetric one.
  bool symmetric = true;
  double pivot_tol = kPivotTol;
  // Relaxed supernodes: a child is merged into its parent while the merged
  // node has at most relax_cols[i] columns and a share of explicit zeros of
  // at most relax_zeros[i] (first rule that admits it); 4 columns always.
  int relax_cols[3] = {4, 16, 48};
  double relax_zeros[3] = {1.0, 0.8, 0.1};
  double relax_zeros_large = 0.05;
  // Ordering::given: the order (order[k]: the unknown, 0-based, eliminated
  // k-th), taken when it is a permutation of the n unknowns; otherwise
  // minimum degree is.
  std::vector<std::int32_t> given_order;
};

template <class T>
using LargeVec = std::vector<T, LargeAllocator<T>>;

struct SnSymbolic {
  int n = 0;
  int flag = 0;
  LargeVec<std::int32_t> perm, iperm;
  // The pattern during the analysis: tpos[p] is the Yale position of the
  // transposed entry of position p (0-based positions, -1 when A holds none);
  // lonly lists, for each row i of A (0-based), the entries A(x, i) without a
  // partner A(i, x): lonly_row[q] = x, lonly_pos[q] = its position, q in
  // lonly_at[i] .. Released at the end of the analysis.
  LargeVec<std::int32_t> tpos;
  LargeVec<std::int64_t> lonly_at;
  LargeVec<std::int32_t> lonly_row, lonly_pos;
  // The entries of A by column of the new order (arrowhead order): entry q,
  // q in ah_at[c] .. ah_at[c+1]-1, is the value at Yale position ah_src[q]
  // (0-based); ah_dst[q] = r >= c puts it at (r, c) (L, or the diagonal when
  // r = c), ah_dst[q] = -(r+1) at (c, r) (U, r > c).
  LargeVec<std::int64_t> ah_at;
  LargeVec<std::int32_t> ah_src, ah_dst;
  // Supernodes, in postorder of the elimination tree.
  int nsuper = 0;
  LargeVec<std::int32_t> first;            // nsuper + 1
  LargeVec<std::int32_t> parent;           // supernode, -1 at a root
  LargeVec<std::int32_t> child_at, child;  // children of s: child[child_at[s] .. ]
  LargeVec<std::int64_t> rows_at;          // nsuper + 1
  LargeVec<std::int32_t> rows;
  LargeVec<std::int64_t> l_at, u_at, d_at;  // nsuper + 1: offsets of the panels
  // The values of A wait in the upanels' array from values_at on, where the
  // upanels written before a value is read never reach it; ux_size: that
  // array's length (u_at[nsuper], or more when the values reach beyond).
  std::int64_t values_at = 0, ux_size = 0;
  std::int64_t max_lpanel = 0;  // largest lpanel
  // The numeric step's stacks of update blocks: supernode s builds its block
  // at cb_build[s] and leaves it at cb_at[s] of stack cb_stack[s]; stack t
  // holds stack_size[t] complex numbers. Stack 0 belongs to the top of the
  // tree, stack t >= 1 to worker t's subtrees.
  LargeVec<std::int64_t> cb_at, cb_build;
  LargeVec<std::int32_t> cb_stack;
  LargeVec<std::int64_t> stack_size;
  // Thread plan: worker[s] is the worker (0 .. threads-1) that factorizes s
  // in the first phase, -1 for the top of the tree (second phase, all
  // workers on each front's blocks).
  int threads = 1;
  LargeVec<std::int32_t> worker;
  int max_front = 0;  // largest ns + ms
  // Counts: entries of L and U (without explicit zeros: the exact fill), the
  // entries stored (L and U; U only), complex multiply-adds of the
  // factorization.
  std::int64_t l_entries = 0, u_entries = 0, stored = 0, stored_u = 0;
  double madds = 0;
  double madds_sym = 0;  // the same for the symmetric factorization
  double order_seconds = 0, analyse_seconds = 0;
  bool order_given = false;  // the caller's order taken
};

// Bytes the numeric step allocates for a symbolic record (factors, stacks,
// the values of A, scratch of every thread): keeping L and U (sn_factorize),
// or U only (sn_factorize_solve).
double sn_numeric_bytes(const SnSymbolic& s, bool keep_l = true);
// Bytes of the symbolic record itself.
double sn_symbolic_bytes(const SnSymbolic& s);

// The memory of the numeric step: one mapping from the system, its pages
// reading as zeros until first written, on huge pages or not. One arena holds
// every array of the step (sn_layout) and serves every factorization of the
// same record: the pages a factorization touches are cleared by the system
// once per arena, not once per factorization, and nothing is mapped or
// unmapped per front.
class SnArena {
 public:
  SnArena() = default;
  ~SnArena() { reset(); }
  SnArena(const SnArena&) = delete;
  SnArena& operator=(const SnArena&) = delete;
  SnArena(SnArena&& o) noexcept { swap(o); }
  SnArena& operator=(SnArena&& o) noexcept {
    if (this != &o) {
      reset();
      swap(o);
    }
    return *this;
  }
  void swap(SnArena& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(bytes_, o.bytes_);
    std::swap(fresh, o.fresh);
    std::swap(huge, o.huge);
    std::swap(mappings, o.mappings);
  }
  // A new mapping (all zeros) of at least bytes, on huge pages or not,
  // unless the one held is as large. Throws std::bad_alloc when the system
  // refuses.
  void size_for(std::size_t bytes, bool huge_pages);
  void reset();
  // Gives the whole pages inside [from, to) (bytes) back to the system.
  void release(std::size_t from, std::size_t to);
  // Faults in the pages of [from, to) (bytes) for writing, their contents
  // unchanged.
  void populate(std::size_t from, std::size_t to);
  char* data() { return p_; }
  std::size_t size() const { return bytes_; }
  bool fresh = false;  // mapped and no factorization run in it since
  bool huge = false;   // asked for huge pages
  int mappings = 0;    // mappings made over its life

 private:
  char* p_ = nullptr;
  std::size_t bytes_ = 0;
};

// A window of an arena.
template <class T>
struct SnSpan {
  T* p = nullptr;
  std::size_t n = 0;
  T* data() const { return p; }
  std::size_t size() const { return n; }
};

// Where the arrays of the numeric step lie in its arena (bytes from its
// start, each array on pages of its own): the upanels' array with the values
// of A first (its place the same whatever the rest), the update-block
// stacks, the right-hand side solved on the way, per worker its row map,
// packing buffers and (U only) front buffer, the factors last (L and U, or
// the diagonal blocks' upper triangles).
struct SnLayout {
  bool keep_l = false;
  std::size_t ux = 0, y = 0, factors = 0, bytes = 0;
  std::vector<std::size_t> stacks;
  std::vector<std::size_t> pos, apack, bpack, front;  // per worker
  std::vector<std::size_t> front_size;                // complex numbers, per worker
  std::size_t apack_doubles = 0, bpack_doubles = 0;
};
SnLayout sn_layout(const SnSymbolic& s, bool keep_l);

// Whether an arena of bytes asks for huge pages (see sn_numeric.cpp for the
// measurements behind the rule).
bool sn_huge_pages(std::size_t bytes);

struct SnNumeric {
  SnArena arena;
  // -1: the arena on huge pages by sn_huge_pages; 0 never, 1 always
  int huge_pages = -1;
  // the arena's arrays: L and U (lx) or the diagonal blocks (dx), the
  // upanels with the values of A (ux)
  SnSpan<cplx> lx, ux, dx;
  bool has_l = false;       // L kept (sn_factorize), else U only
  bool has_values = false;  // A in arrowhead order in ux (sn_load_values), until factorized
  std::vector<SnSpan<cplx>> stacks;
  LargeVec<double> rowmax;  // largest |entry| of each row of A, new order
  // The values loaded are symmetric apart from rows with only their
  // diagonal; the entries of other rows in their columns are one-way
  // couplings, taken to the right-hand side before the factorization:
  // y[ow_row[t]] -= ow_val[t] * y[ow_col[t]] / ow_diag[t] (new order); the
  // coupling's value is at ow_pos[t] of the values in arrowhead order.
  bool symmetric = false;
  LargeVec<std::int32_t> ow_row, ow_col;
  LargeVec<std::int64_t> ow_pos;
  LargeVec<cplx> ow_val, ow_diag;
  bool sym_used = false;  // the last factorization was the symmetric one
  int flag = 0;
  double factor_seconds = 0;
};

// The symbolic step for A of order n (1-based Yale arrays). flag: 0, n + r,
// 2n + r or 10n + 1.
void sn_analyse(int n, const std::int32_t* ia, const std::int32_t* ja, const SnOptions& opt,
                SnSymbolic& s);

// Copies the values of A (avec, 1-based) into num in arrowhead order (into
// the upanels' array, which the factorization overwrites as it consumes
// them) and notes the largest modulus of every row; A is not read after
// this.
void sn_load_values(const SnSymbolic& s, const cplx* avec, SnNumeric& num);

// The numeric factorization of the values loaded. Allocates the numeric
// arrays on first use (a std::bad_alloc passes to the caller). Returns and
// sets num.flag: 0 or 8n + k.
int sn_factorize(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num);
// Both steps.
int sn_factorize(const SnSymbolic& s, const cplx* avec, const SnOptions& opt, SnNumeric& num);

// z = A^-1 b with the factors of sn_factorize (b, z 1-based, n entries).
void sn_solve(const SnSymbolic& s, const SnNumeric& num, const cplx* b, cplx* z);

// The numeric factorization of the values loaded with the forward
// substitution of b on the way, keeping U only, then the back substitution:
// z = A^-1 b. Returns and sets num.flag as sn_factorize.
int sn_factorize_solve(const SnSymbolic& s, const SnOptions& opt, SnNumeric& num, const cplx* b,
                       cplx* z);

// Named for messages.
const char* ordering_name(Ordering o);

}  // namespace rp
