/*
 * Estimates in bytes what a run needs and compares it with what the system and the process's own
 * limit still allow, throwing a Stop with kOutputErrorStatus when it does not fit. The grid check
 * works from the dimensions alone, while the factor check takes its sizes from the solver's
 * figures. Both let the run go on when the available memory is unknown. Refusal texts built by
 * memory_refusal quote the room measured by memory_room.
 */
#include "driver/run_size.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/large_block.hpp"
#include "core/stop.hpp"
#include "driver/solver_choice.hpp"
#include "fem/fem.hpp"

namespace rp {

namespace {

// Counts in units of 1048576 bytes and rounds to a whole number, so a need below half a unit
// prints as "0 MB".
std::string megabytes(double bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f MB", bytes / 1048576.0);
  return buf;
}

std::string grid_name(int nx, int ny) { return std::to_string(nx) + " x " + std::to_string(ny); }

}  // namespace

int work_size_for(int n) {
  if (n <= unknowns(kRowByRowCells, kRowByRowCells)) return kWorkSize;
  const double total = static_cast<double>(meminfo_bytes("MemTotal"));
  // An unreadable total falls back to the upper bound. With 16-byte slots, 4 GiB gives 268435456,
  // while 16 GiB would give 1073741824 and is cut to 530000000.
  const double slots = total > 0 ? total / static_cast<double>(sizeof(cplx)) : kMaxWorkSlots;
  return static_cast<int>(
      std::clamp(slots, static_cast<double>(kWorkSize), static_cast<double>(kMaxWorkSlots)));
}

double startup_bytes(int nx, int ny) {
  // Converted before multiplying: 50000 x 50000 cells would overflow an int.
  const double cells = static_cast<double>(nx) * static_cast<double>(ny);
  const double n = static_cast<double>(unknowns_ll(nx, ny));
  // Per cell: 20 coefficient and field arrays of doubles, the material
  // numbers, 3 complex strain and stress maps, the pressure arrays and the
  // connectivity table. Per unknown: the matrix (row pointers, columns and
  // values of kStoredPerRow entries), right-hand side, solution and orders.
  const double per_cell = 20.0 * 8 + 4 + 3 * 16 + 3 * 16 + 8 + kLocal * 4;
  const double per_unknown = 4 + kStoredPerRow * (4.0 + 16) + 2 * 16 + 2 * 4;
  return cells * per_cell + n * per_unknown;
}

MemoryRoom memory_room() {
  MemoryRoom r;
  r.bytes = static_cast<double>(meminfo_bytes("MemAvailable"));
  // A reading of zero means unknown, not full; -1 lets the limit below decide alone.
  if (r.bytes <= 0) r.bytes = -1;
  rlimit lim{};
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    // the address space in use: the first field of /proc/self/statm, pages
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    // If the count cannot be read it stays 0, and the whole limit counts as free.
    unsigned long long pages = 0;
    if (f) {
      if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const double used = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const double left = std::max(0.0, static_cast<double>(lim.rlim_cur) - used);
    r.limit = static_cast<double>(lim.rlim_cur);
    // With 8000 MB available, a 4096 MB limit and 1096 MB in use, 3000 MB are left and the limit
    // decides.
    if (r.bytes < 0 || left < r.bytes) {
      r.bytes = left;
      r.limited = true;
    }
  }
  return r;
}

std::string memory_refusal(const std::string& what, double need) {
  // Measured afresh, so the figures quoted can differ slightly from those a caller compared.
  const MemoryRoom room = memory_room();
  std::string msg = "memory error: " + what + " need " + megabytes(need);
  if (room.limited)
    msg += "; the address-space limit (ulimit -v) of " + megabytes(room.limit) + " leaves " +
           megabytes(room.bytes);
  else if (room.bytes >= 0)
    msg += ", " + megabytes(room.bytes) + " available";
  return msg;
}

void check_grid_fits(int nx, int ny) {
  const long long n = unknowns_ll(nx, ny);
  // Rounded down, so that n times kStoredPerRow entries stay within 2147483647. This test precedes
  // the memory one because no amount of memory lifts it.
  const long long int_limit = 2147483647LL / kStoredPerRow;
  if (n > int_limit)
    throw Stop{kOutputErrorStatus, "memory error: a " + grid_name(nx, ny) + " sample has " +
                                       std::to_string(n) +
                                       " unknowns; the matrix's 32-bit indices allow at most " +
                                       std::to_string(int_limit)};
  const double need = startup_bytes(nx, ny);
  const MemoryRoom room = memory_room();
  if (room.bytes >= 0 && need > room.bytes)
    throw Stop{kOutputErrorStatus,
               memory_refusal("the arrays of a " + grid_name(nx, ny) + " sample", need)};
}

void check_factors_fit(int nx, int ny, Method method, const SolverFigures& f) {
  // MUMPS checks its own memory on every rank (a shortage is its error)
  if (method == Method::mumps) return;
  const double need = f.factor_bytes;
  const std::string entries = std::to_string(static_cast<long long>(f.entries_kept));
  if (method == Method::supernodal) {
    const MemoryRoom room = memory_room();
    if (room.bytes >= 0 && need > room.bytes)
      throw Stop{
          kOutputErrorStatus,
          memory_refusal("the LU factors of the " + grid_name(nx, ny) + " sample (" +
                             std::to_string(f.n) + " unknowns, " + entries + " entries stored)",
                         need)};
    return;
  }
  // the integer structure is already in memory
  const double avail = static_cast<double>(meminfo_bytes("MemAvailable"));
  // An unreadable figure (0) skips the check.
  if (avail > 0 && need > avail)
    throw Stop{kOutputErrorStatus, "memory error: the LU factors of the " + grid_name(nx, ny) +
                                       " sample (" + std::to_string(f.n) + " unknowns, " + entries +
                                       " entries) need " + megabytes(need) + ", " +
                                       megabytes(avail) + " available"};
}

}  // namespace rp
