// The distributed back end (mumps.hpp) in a build without MPI: every step
// fails, mumps_built() says why.
#include <cstdio>
#include <cstdlib>

#include "sparse/mumps.hpp"

namespace rp {

namespace {
// Goes into info1 of each result that not_built() makes, so message() ends with "(INFOG(1) =
// -1001)".
constexpr int kNotBuilt = -1001;
MumpsResult not_built() {
  MumpsResult r;
  r.info1 = kNotBuilt;
  return r;
}
}  // namespace

bool mumps_built() { return false; }
bool mumps_start(int*, char***, std::string& error) {
  error = "--solver mumps needs the MPI build (MPI and Debian's libmumps-dev found by CMake)";
  return false;
}
bool mumps_started() { return false; }
// Rank 0 of 1, the values a lone process would have under MPI.
int mumps_rank() { return 0; }
int mumps_ranks() { return 1; }
void mumps_set_share_assembler(ShareAssembler) {}
void mumps_serve() {}
void mumps_finish() {}
// Ends the process at once with this code: no destructors or atexit handlers run, so buffered
// output may be lost unless flushed before.
void mumps_abort(int code) { std::_Exit(code); }

std::string MumpsResult::message() const {
  return "the distributed solver is not in this build (INFOG(1) = " + std::to_string(info1) + ")";
}

// Empty, but it makes Impl a complete type before the destructor is defaulted below.
struct MumpsBackend::Impl {};
MumpsBackend::MumpsBackend() = default;
MumpsBackend::~MumpsBackend() = default;
MumpsResult MumpsBackend::assemble_shares(const std::vector<char>&, int, cplx*) {
  return not_built();
}
MumpsResult MumpsBackend::analyse_shares(const MumpsSettings&, const std::vector<std::int32_t>&) {
  return not_built();
}
MumpsResult MumpsBackend::analyse_central(int, const std::int32_t*, const std::int32_t*,
                                          const MumpsSettings&, const std::vector<std::int32_t>&) {
  return not_built();
}
// Has no result to return, so the failure shows only in the calls that return one, such as
// factor().
void MumpsBackend::load_central(const cplx*) {}
MumpsResult MumpsBackend::factor() { return not_built(); }
// The output array is left unwritten; check the result before reading it.
MumpsResult MumpsBackend::solve(const cplx*, cplx*) { return not_built(); }

}  // namespace rp
