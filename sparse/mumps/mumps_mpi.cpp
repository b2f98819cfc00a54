// The distributed back end (mumps.hpp) on MPI and Debian's parallel MUMPS.
#include <mpi.h>
#include <time.h>
#include <zmumps_c.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "sparse/mumps.hpp"

namespace rp {

namespace {

constexpr int kUseCommWorld = -987654;  // MUMPS's name for MPI_COMM_WORLD
// Negative, so MumpsResult::ok() is false for it, as for MUMPS's own errors.
constexpr int kNotStarted = -1000;      // INFOG(1) of a step without the MPI job

// Rank 0 sends a Command, then the payload for op_assemble or the WireSettings for op_analyse, and
// no further broadcast for the rest. Both sides must make the same collective calls in the same
// order, or the ranks wait for each other forever. Values start at 1, so a default Command names
// no step.
enum Op : int { op_assemble = 1, op_analyse, op_factor, op_solve, op_free, op_end };

// The announcement of a step: what, on which instance, and the bytes that follow.
struct Command {
  int op = 0;
  int id = 0;
  int n = 0;
  int central = 0;
  int relax = 0;  // factor: ICNTL(14) when above 0
  // Length of the payload that follows op_assemble; the receiving ranks size their buffer by it.
  long long bytes = 0;
};

// The settings as they travel (fixed layout).
struct WireSettings {
  // Sent as raw bytes, so every member must be plain data: a std::string would carry a pointer
  // that means nothing on another rank.
  char ordering[16] = {};
  char ooc_dir[256] = {};
  double blr = 0;
  int out_of_core = 0, relax = 0, memory_mb = 0, refine = 0, verbose = 0;
};

bool g_started = false, g_finished = false;
int g_rank = 0, g_ranks = 1;
// Starts at 1 because id 0 marks a MumpsBackend that has no instance yet. Rank 0 alone draws ids;
// the others learn them from the Command.
int g_next_id = 1;
ShareAssembler g_hook;

// A broadcast from rank 0 that a waiting rank polls with short sleeps, so
// that the ranks waiting for rank 0's serial work leave the processors to it.
void bcast_polled(void* data, long long bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    // MPI counts are int, so long data goes in pieces of at most 2^30 bytes: 2.5 GiB takes three
    // broadcasts. All ranks must pass the same length, since it fixes the number of broadcasts;
    // zero bytes makes none.
    const int chunk = static_cast<int>(std::min<long long>(bytes, 1LL << 30));
    MPI_Request req;
    // Rank 0 comes through here too, because MPI does not match a nonblocking collective with a
    // blocking MPI_Bcast.
    MPI_Ibcast(p, chunk, MPI_BYTE, 0, MPI_COMM_WORLD, &req);
    int done = 0;
    MPI_Test(&req, &done, MPI_STATUS_IGNORE);
    while (!done) {
      const timespec pause{0, 200000};  // 0.2 ms
      nanosleep(&pause, nullptr);
      MPI_Test(&req, &done, MPI_STATUS_IGNORE);
    }
    p += chunk;
    bytes -= chunk;
  }
}

WireSettings wire_of(const MumpsSettings& s) {
  WireSettings w;
  std::snprintf(w.ordering, sizeof w.ordering, "%s", s.ordering.c_str());
  std::snprintf(w.ooc_dir, sizeof w.ooc_dir, "%s", s.ooc_dir.c_str());
  w.blr = s.blr;
  w.out_of_core = s.out_of_core ? 1 : 0;
  w.relax = s.relax;
  w.memory_mb = s.memory_mb;
  w.refine = s.refine;
  w.verbose = s.verbose;
  return w;
}

// No copy is made: MUMPS works directly on the caller's array, which must stay in place while a
// job uses it. This relies on both types being a pair of doubles, real part first.
ZMUMPS_COMPLEX* mz(cplx* p) { return reinterpret_cast<ZMUMPS_COMPLEX*>(p); }

// MB figures of MUMPS (negative INFOG(29): millions of entries).
double entries_of(int infog) { return infog >= 0 ? infog : -1e6 * infog; }

// One rank's MUMPS instance: the structure and the arrays it points to.
struct Instance {
  ZMUMPS_STRUC_C id;
  MumpsShare share;
  std::vector<std::int32_t> irn, jcn;  // rank 0, centralized: the pattern
  std::vector<cplx> a;                 // rank 0, centralized: the values
  std::vector<std::int32_t> perm;      // rank 0, given order
  std::vector<cplx> rhs;               // rank 0: right-hand side, then solution
  Instance() {
    // Clears every pointer and field before MUMPS sees the structure; par, sym and the
    // communicator must then be set before job -1, which reads them.
    std::memset(&id, 0, sizeof id);
    id.par = 1;  // rank 0 factorizes its part too
    id.sym = 0;  // unsymmetric: no assumption on the values
    id.comm_fortran = kUseCommWorld;
    // Job -1 creates the instance and is collective, so constructing an Instance blocks until
    // every rank constructs its own.
    id.job = -1;
    zmumps_c(&id);
  }
  ~Instance() {
    // Job -2 frees what MUMPS holds and is collective as well: all ranks must destroy the instance
    // together.
    id.job = -2;
    zmumps_c(&id);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  int info1() const { return id.infog[0]; }

  // Indexes are one below the numbers in the MUMPS guide: icntl[6] is ICNTL(7). This must run
  // after job -1, which fills in the defaults and would overwrite these choices.
  void settings(const WireSettings& w) {
    id.icntl[0] = w.verbose > 0 ? 6 : -1;  // errors
    id.icntl[1] = w.verbose > 0 ? 6 : -1;  // diagnostics
    id.icntl[2] = w.verbose > 0 ? 6 : -1;  // global information
    id.icntl[3] = w.verbose > 0 ? std::min(w.verbose, 4) : 0;
    id.icntl[4] = 0;  // assembled input
    const std::string o = w.ordering;
    id.icntl[27] = 1;  // sequential analysis
    if (o == "given")
      id.icntl[6] = 1;
    else if (o == "amd")
      id.icntl[6] = 0;
    else if (o == "amf")
      id.icntl[6] = 2;
    else if (o == "scotch")
      id.icntl[6] = 3;
    else if (o == "pord")
      id.icntl[6] = 4;
    else if (o == "metis")
      id.icntl[6] = 5;
    else if (o == "qamd")
      id.icntl[6] = 6;
    else if (o == "auto")
      id.icntl[6] = 7;
    else {
      // Every name not matched above arrives here, "ptscotch" among them; ICNTL(29) then picks
      // ParMetis (2) or PT-Scotch (1).
      id.icntl[27] = 2;  // parallel analysis
      id.icntl[28] = o == "parmetis" ? 2 : 1;
    }
    if (w.blr > 0) {
      id.icntl[34] = 2;  // block low-rank factorization and solve
      id.cntl[6] = w.blr;
    } else {
      // Written out because an instance can be analysed again: compression from earlier settings
      // would otherwise stay on.
      id.icntl[34] = 0;
    }
    id.icntl[21] = w.out_of_core;
    if (w.out_of_core && w.ooc_dir[0])
      std::snprintf(id.ooc_tmpdir, sizeof id.ooc_tmpdir, "%s", w.ooc_dir);
    // Zero leaves the value the instance already has, at first MUMPS's default.
    if (w.relax > 0) id.icntl[13] = w.relax;
    // Zero means no limit; factor() reads this entry back to decide whether it may retry with more
    // memory.
    id.icntl[22] = w.memory_mb;
    id.icntl[9] = w.refine;
    id.icntl[19] = 0;  // centralized dense right-hand side
    id.icntl[20] = 0;  // centralized solution
  }
  void run(int job) {
    id.job = job;
    zmumps_c(&id);
  }
};

std::map<int, std::unique_ptr<Instance>> g_instances;  // this rank's

Instance& instance(int id) {
  // The first use of an id inserts an empty pointer and then creates the instance, which is
  // collective. For a new id, call this only once the step is announced, so that the other ranks
  // create theirs too.
  auto& p = g_instances[id];
  if (!p) p = std::make_unique<Instance>();
  return *p;
}

void announce(const Command& c) {
  Command copy = c;
  bcast_polled(&copy, sizeof copy);
}

// The share of this rank: the hook's result (rank 0's rhs summed into rhs).
void assemble_step(Instance& in, const std::vector<char>& payload, int n, cplx* rhs) {
  // Drops the previous share before the hook builds the next, so the two are not held in memory
  // together.
  in.share = MumpsShare{};
  in.share.n = n;
  // An empty std::function throws when called, so the hook must be installed on every rank before
  // the first assembly.
  g_hook(payload, g_rank, g_ranks, in.share);
  // The hook may leave rhs empty; it is filled with zeros so that every rank brings the same
  // length to the sum.
  in.share.rhs.resize(static_cast<std::size_t>(n) + 1, cplx(0.0, 0.0));
  // Complex numbers are summed as pairs of doubles, hence 2 * n: for n = 3, six doubles. The + 1
  // skips the unused index 0, and rank 0 adds into its own array.
  MPI_Reduce(g_rank == 0 ? MPI_IN_PLACE : in.share.rhs.data() + 1,
             g_rank == 0 ? in.share.rhs.data() + 1 : nullptr, 2 * n, MPI_DOUBLE, MPI_SUM, 0,
             MPI_COMM_WORLD);
  if (g_rank == 0) std::copy(in.share.rhs.begin() + 1, in.share.rhs.end(), rhs + 1);
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<cplx>().swap(in.share.rhs);
}

void analyse_step(Instance& in, const Command& c, const WireSettings& w) {
  in.settings(w);
  in.id.n = c.n;
  if (c.central) {
    in.id.icntl[17] = 0;
    // With ICNTL(18) = 0 MUMPS reads the matrix on the host only, so the other ranks set no
    // arrays.
    if (g_rank == 0) {
      in.id.nnz = static_cast<MUMPS_INT8>(in.irn.size());
      in.id.irn = in.irn.data();
      in.id.jcn = in.jcn.data();
    }
  } else {
    in.id.icntl[17] = 3;
    in.id.nnz_loc = static_cast<MUMPS_INT8>(in.share.irn.size());
    in.id.irn_loc = in.share.irn.data();
    in.id.jcn_loc = in.share.jcn.data();
  }
  if (g_rank == 0 && in.id.icntl[6] == 1) in.id.perm_in = in.perm.data();
  in.run(1);
}

void factor_step(Instance& in, const Command& c) {
  // Zero on the first attempt keeps the value from the analysis; the repeats in factor() send a
  // larger one, so all ranks change it alike.
  if (c.relax > 0) in.id.icntl[13] = c.relax;
  if (c.central) {
    if (g_rank == 0) in.id.a = mz(in.a.data());
  } else {
    // the shares of this system (an analysis kept from an earlier one read
    // those of that one)
    in.id.nnz_loc = static_cast<MUMPS_INT8>(in.share.irn.size());
    // Set again because a new assembly replaces the share's vectors, and the pointers given at the
    // analysis may then refer to freed memory.
    in.id.irn_loc = in.share.irn.data();
    in.id.jcn_loc = in.share.jcn.data();
    in.id.a_loc = mz(in.share.a.data());
  }
  in.run(2);
}

void solve_step(Instance& in) {
  if (g_rank == 0) {
    // MUMPS overwrites this array with the solution, so solve() reads its result from in.rhs.
    in.id.rhs = mz(in.rhs.data());
    in.id.nrhs = 1;
    in.id.lrhs = in.id.n;
  }
  in.run(3);
}

}  // namespace

bool mumps_built() { return true; }

bool mumps_start(int* argc, char*** argv, std::string& error) {
  // MPI may be initialized only once per process, so a repeated call just reports success.
  if (g_started) return true;
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    error = "the MPI start-up failed (MPI_Init)";
    return false;
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &g_ranks);
  g_started = true;
  return true;
}

// False again after the end of the job, so a MumpsBackend destroyed later sends nothing through a
// finalized MPI.
bool mumps_started() { return g_started && !g_finished; }
int mumps_rank() { return g_rank; }
int mumps_ranks() { return g_ranks; }
void mumps_set_share_assembler(ShareAssembler hook) { g_hook = std::move(hook); }

void mumps_serve() {
  std::vector<char> payload;
  for (;;) {
    Command c;
    bcast_polled(&c, sizeof c);
    if (c.op == op_end) break;
    // Handled before instance(), which would create an instance for an id it does not know.
    if (c.op == op_free) {
      g_instances.erase(c.id);
      continue;
    }
    Instance& in = instance(c.id);
    try {
      switch (c.op) {
        case op_assemble:
          payload.assign(static_cast<std::size_t>(c.bytes), 0);
          bcast_polled(payload.data(), c.bytes);
          assemble_step(in, payload, c.n, nullptr);
          // Frees the payload before the factorization needs the memory, rather than at the next
          // assembly.
          std::vector<char>().swap(payload);
          break;
        case op_analyse: {
          WireSettings w;
          bcast_polled(&w, sizeof w);
          analyse_step(in, c, w);
          break;
        }
        case op_factor: factor_step(in, c); break;
        case op_solve: solve_step(in); break;
        default: break;
      }
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "memory error: rank %d of the MPI job cannot allocate its share\n",
                   g_rank);
      // The other ranks are inside a collective call this rank can no longer join, so ending the
      // whole job is the way out.
      mumps_abort(2);
    }
  }
  g_instances.clear();
  g_finished = true;
  MPI_Finalize();
}

void mumps_finish() {
  if (!mumps_started()) return;
  g_instances.clear();
  if (g_rank == 0) {
    Command c;
    c.op = op_end;
    announce(c);
  }
  g_finished = true;
  MPI_Finalize();
}

void mumps_abort(int code) {
  // Aborting may end the process without flushing stdio, and the error message just printed would
  // be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, code);
  // MPI_Abort is not declared as never returning; this keeps the [[noreturn]] promise and runs no
  // destructors, which would call MUMPS.
  std::_Exit(code);
}

std::string MumpsResult::message() const {
  char buf[300];
  // Bytes are shown in units of 2^20, while MUMPS counts millions: an estimate of 1000 from MUMPS
  // prints as 954 MB.
  std::snprintf(buf, sizeof buf,
                "MUMPS error INFOG(1) = %d, INFOG(2) = %d (estimated memory: %.0f MB on all "
                "ranks, %.0f MB on the largest rank)",
                info1, info2, estimated_bytes / 1048576.0, rank_bytes / 1048576.0);
  return buf;
}

struct MumpsBackend::Impl {
  Instance* in = nullptr;
};

MumpsBackend::MumpsBackend() = default;

MumpsBackend::~MumpsBackend() {
  if (id_ == 0 || !mumps_started()) return;
  Command c;
  c.op = op_free;
  c.id = id_;
  // Announced before the erase, so the other ranks leave their wait and reach the collective job
  // -2 along with this one.
  announce(c);
  g_instances.erase(id_);
}

namespace {

MumpsResult result_of(const Instance& in) {
  MumpsResult r;
  r.info1 = in.id.infog[0];
  r.info2 = in.id.infog[1];
  // Out of core, the estimates stand in INFOG(27) and INFOG(26) instead of INFOG(17) and
  // INFOG(16).
  r.estimated_bytes = 1e6 * (in.id.icntl[21] ? in.id.infog[26] : in.id.infog[16]);
  r.rank_bytes = 1e6 * (in.id.icntl[21] ? in.id.infog[25] : in.id.infog[15]);
  return r;
}

MumpsResult not_started() {
  MumpsResult r;
  r.info1 = kNotStarted;
  return r;
}

}  // namespace

MumpsResult MumpsBackend::assemble_shares(const std::vector<char>& payload, int n, cplx* rhs) {
  if (!mumps_started() || g_rank != 0) return not_started();
  // The id is kept for later systems, so the same MUMPS instance is used again.
  if (id_ == 0) id_ = g_next_id++;
  Command c;
  c.op = op_assemble;
  c.id = id_;
  c.n = n;
  c.bytes = static_cast<long long>(payload.size());
  announce(c);
  Instance& in = instance(id_);
  // The cast is harmless to the payload: rank 0 is the root of the broadcast, which only reads its
  // buffer. It follows instance() as in mumps_serve, where creation also comes first.
  bcast_polled(const_cast<char*>(payload.data()), c.bytes);
  try {
    assemble_step(in, payload, n, rhs);
  } catch (const std::bad_alloc&) {
    // the other ranks wait in the step: the job ends, as when a rank dies
    std::fprintf(stderr, "memory error: rank 0 of the MPI job cannot allocate its share\n");
    mumps_abort(2);
  }
  n_ = n;
  shares_pending_ = true;
  return MumpsResult{};
}

MumpsResult MumpsBackend::analyse_central(int n, const std::int32_t* ia, const std::int32_t* ja,
                                          const MumpsSettings& s,
                                          const std::vector<std::int32_t>& order) {
  if (!mumps_started() || g_rank != 0) return not_started();
  if (id_ == 0) id_ = g_next_id++;
  Command c;
  c.op = op_analyse;
  c.id = id_;
  c.n = n;
  c.central = 1;
  // announced first: a new instance starts on every rank together
  announce(c);
  Instance& in = instance(id_);
  in.share = MumpsShare{};
  // Row pointers are 1-based: for n = 2 and ia = 1, 3, 4 there are 4 - 1 = 3 entries.
  const std::size_t nnz = static_cast<std::size_t>(ia[n + 1] - 1);
  in.irn.resize(nnz);
  in.jcn.resize(nnz);
  for (int i = 1; i <= n; ++i)
    for (int p = ia[i]; p < ia[i + 1]; ++p) {
      // Each entry keeps its Yale position, shifted to base 0, so load_central can copy the values
      // without reordering.
      in.irn[static_cast<std::size_t>(p - 1)] = i;
      // A column may be stored with a minus sign; its modulus is the index, so -5 gives column 5.
      in.jcn[static_cast<std::size_t>(p - 1)] = ja[p] < 0 ? -ja[p] : ja[p];
    }
  n_ = n;
  shares_pending_ = false;
  // PERM_IN is the inverse of order: it gives each variable's 1-based place in the elimination.
  // Order {2, 0, 1} becomes {2, 3, 1}, since variable 2 goes first.
  in.perm.assign(static_cast<std::size_t>(n), 0);
  if (s.ordering == "given")
    for (std::size_t k = 0; k < order.size(); ++k)
      in.perm[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k + 1);
  WireSettings w = wire_of(s);
  bcast_polled(&w, sizeof w);
  analyse_step(in, c, w);
  estimated_bytes_ = result_of(in).estimated_bytes;
  return result_of(in);
}

MumpsResult MumpsBackend::analyse_shares(const MumpsSettings& s,
                                         const std::vector<std::int32_t>& order) {
  if (!mumps_started() || g_rank != 0) return not_started();
  // Runs before the announcement, so the instance must already exist; assemble_shares creates it
  // on all ranks and must come first.
  Instance& in = instance(id_);
  // With the centralized pattern empty, load_central copies no values, as its count is irn.size().
  in.irn.clear();
  in.jcn.clear();
  in.perm.assign(static_cast<std::size_t>(n_), 0);
  if (s.ordering == "given")
    for (std::size_t k = 0; k < order.size(); ++k)
      in.perm[static_cast<std::size_t>(order[k])] = static_cast<std::int32_t>(k + 1);
  Command c;
  c.op = op_analyse;
  c.id = id_;
  c.n = n_;
  announce(c);
  WireSettings w = wire_of(s);
  bcast_polled(&w, sizeof w);
  analyse_step(in, c, w);
  estimated_bytes_ = result_of(in).estimated_bytes;
  return result_of(in);
}

void MumpsBackend::load_central(const cplx* avec) {
  if (!mumps_started() || id_ == 0) return;
  Instance& in = instance(id_);
  // Takes one value per entry of the analysed pattern, in the same order, skipping the unused
  // index 0 of avec.
  in.a.assign(avec + 1, avec + 1 + in.irn.size());
}

MumpsResult MumpsBackend::factor() {
  if (!mumps_started() || g_rank != 0 || id_ == 0) return not_started();
  Instance& in = instance(id_);
  Command c;
  c.op = op_factor;
  c.id = id_;
  // The repeats below reuse c, so they keep this choice although the flag is cleared next.
  c.central = shares_pending_ ? 0 : 1;
  shares_pending_ = false;
  announce(c);
  factor_step(in, c);
  MumpsResult r = result_of(in);
  // The pivots delayed by the numerical pivoting need more working space
  // than the analysis estimated (INFOG(1) = -8, -9): the factorization again
  // with twice the relaxation, a few times, unless a limit per rank is set.
  for (int again = 0; again < 4 && (r.info1 == -8 || r.info1 == -9) && in.id.icntl[22] == 0;
       ++again) {
    // factor_step stores the new value, so each round doubles the last: from 20 the four repeats
    // use 40, 80, 160 and 320. A smaller start counts as 20.
    c.relax = 2 * std::max(in.id.icntl[13], 20);
    announce(c);
    factor_step(in, c);
    r = result_of(in);
  }
  if (r.ok()) {
    // A negative count is in millions: INFOG(29) = -3 means 3,000,000 entries. After a failure the
    // earlier figures stay.
    factor_entries_ = entries_of(in.id.infog[28]);
    factor_bytes_ = 1e6 * in.id.infog[21];
    operations_ = in.id.rinfog[2];
    std::vector<cplx>().swap(in.a);
  }
  return r;
}

MumpsResult MumpsBackend::solve(const cplx* b, cplx* z) {
  if (!mumps_started() || g_rank != 0 || id_ == 0) return not_started();
  Instance& in = instance(id_);
  // A copy in base 0, so the caller's b survives although MUMPS overwrites its right-hand side.
  in.rhs.assign(b + 1, b + 1 + n_);
  Command c;
  c.op = op_solve;
  c.id = id_;
  announce(c);
  solve_step(in);
  const MumpsResult r = result_of(in);
  // On an error z is left as it was.
  if (r.ok()) std::copy(in.rhs.begin(), in.rhs.end(), z + 1);
  return r;
}

}  // namespace rp
