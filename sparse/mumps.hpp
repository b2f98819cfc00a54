// The distributed back end of the solver's front door: Debian's parallel
// MUMPS (its C interface, zmumps_c.h) on the ranks of an MPI job.
//
// Rank 0 drives: it runs the program and calls the Solver as on one machine.
// Every other rank serves (mumps_serve): it waits for rank 0's next step and
// takes its part in it. A step is announced by one broadcast; the ranks then
// call MUMPS together (each MUMPS call is collective). The system reaches
// MUMPS either centralized (rank 0's Yale matrix, ICNTL(18) = 0) or in
// shares: each rank assembles its part of the elements through a hook the
// program installs on every rank (mumps_set_share_assembler), MUMPS sums the
// entries two shares both hold (distributed assembled input, ICNTL(18) = 3).
// The right-hand side and the solution are centralized on rank 0.
//
// A build without MPI has the same interface: mumps_built() is false and
// every step fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace rp {

// Whether the build has the distributed back end.
bool mumps_built();

// The settings of a MUMPS analysis and factorization (--solver-option).
struct MumpsSettings {
  // The order of elimination: "given" (the caller's order, PERM_IN), or one
  // of MUMPS's own: "amd", "amf", "qamd", "pord", "metis", "scotch",
  // "auto", "ptscotch", "parmetis" (the last two: its parallel ordering).
  std::string ordering = "given";
  double blr = 0.0;          // > 0: block low-rank compression with this threshold (CNTL(7))
  bool out_of_core = false;  // factors on disk (ICNTL(22)), in ooc_dir
  std::string ooc_dir;
  int relax = 0;      // > 0: ICNTL(14), the percent of working memory beyond the estimate
  int memory_mb = 0;  // > 0: ICNTL(23), the most working memory per rank (MB)
  int refine = 0;     // ICNTL(10): steps of iterative refinement
  int verbose = 0;    // > 0: MUMPS's own messages on standard output (ICNTL(4))
  bool operator==(const MumpsSettings&) const = default;
};

// One rank's share of an assembled system (1-based global rows and columns;
// an entry may be in several shares, and shares add) and of its right-hand
// side (n + 1 entries, index 0 unused; empty: none).
struct MumpsShare {
  int n = 0;
  std::vector<std::int32_t> irn, jcn;
  std::vector<cplx> a;
  std::vector<cplx> rhs;
  double bytes() const {
    return static_cast<double>(irn.capacity() + jcn.capacity()) * 4.0 +
           static_cast<double>(a.capacity() + rhs.capacity()) * sizeof(cplx);
  }
};

// Builds rank `rank` of `ranks`'s share from the bytes rank 0 broadcast.
using ShareAssembler =
    std::function<void(const std::vector<char>& payload, int rank, int ranks, MumpsShare& out)>;

// The MPI job: started by mumps_start (MPI_Init) on every rank; rank 0
// ends it with mumps_finish (the others leave mumps_serve then).
bool mumps_start(int* argc, char*** argv, std::string& error);
bool mumps_started();
int mumps_rank();
int mumps_ranks();
void mumps_set_share_assembler(ShareAssembler hook);
// Ranks other than 0: the steps rank 0 announces, until it finishes; then
// MPI_Finalize.
void mumps_serve();
// Rank 0: the other ranks end; then MPI_Finalize. Nothing when not started.
void mumps_finish();
// Ends every rank of the job at once (MPI_Abort).
[[noreturn]] void mumps_abort(int code);

// What a step of MUMPS came to.
struct MumpsResult {
  int info1 = 0, info2 = 0;    // INFOG(1), INFOG(2): 0, or MUMPS's error and its detail
  double estimated_bytes = 0;  // the analysis's estimate, all ranks together (INFOG(17))
  double rank_bytes = 0;       // the largest estimate of one rank (INFOG(16))
  bool ok() const { return info1 >= 0; }
  // "MUMPS error INFOG(1) = -9, INFOG(2) = ...", with the estimates.
  std::string message() const;
};

// Rank 0's handle on one MUMPS instance of the job (the other ranks hold
// theirs in mumps_serve). Each step is collective.
class MumpsBackend {
 public:
  MumpsBackend();
  ~MumpsBackend();
  MumpsBackend(const MumpsBackend&) = delete;
  MumpsBackend& operator=(const MumpsBackend&) = delete;
  // Every rank assembles its share of the system from payload; the
  // right-hand side (summed over the ranks) into rhs (1-based, n entries).
  MumpsResult assemble_shares(const std::vector<char>& payload, int n, cplx* rhs);
  // The analysis of the shares just assembled, or of the centralized matrix
  // (ia, ja 1-based Yale); order (0-based, eliminated k-th) when the
  // settings' ordering is "given".
  MumpsResult analyse_shares(const MumpsSettings& s, const std::vector<std::int32_t>& order);
  MumpsResult analyse_central(int n, const std::int32_t* ia, const std::int32_t* ja,
                              const MumpsSettings& s, const std::vector<std::int32_t>& order);
  // The values of the centralized matrix (the pattern analysed), or none for shares.
  void load_central(const cplx* avec);
  MumpsResult factor();
  // z = A^-1 b (1-based, n entries), on rank 0.
  MumpsResult solve(const cplx* b, cplx* z);
  // Entries of the factors (INFOG(29)), their bytes on all ranks (INFOG(22),
  // MB), the operations of the elimination (RINFOG(3)).
  double factor_entries() const { return factor_entries_; }
  double factor_bytes() const { return factor_bytes_; }
  double operations() const { return operations_; }
  double estimated_bytes() const { return estimated_bytes_; }
  int n() const { return n_; }
  bool shares_pending() const { return shares_pending_; }

 private:
  int id_ = 0;
  int n_ = 0;
  bool shares_pending_ = false;
  double factor_entries_ = 0, factor_bytes_ = 0, operations_ = 0, estimated_bytes_ = 0;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rp
