#include "driver/distributed.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "driver/run_state.hpp"
#include "fem/fem.hpp"
#include "fem/share.hpp"
#include "sparse/mumps.hpp"

namespace rp {

namespace {

// What a rank's share is built from, before the cell coefficients.
struct ShareHeader {
  int nx = 0, ny = 0, test = 0;
  double h = 0, omega = 0;
};

// The eighteen coefficient arrays in their order in the payload.
template <class Mc, class F>
void each_array(Mc& mc, F&& f) {
  for (auto* a :
       {&mc.lambda1, &mc.lambda3, &mc.mu1, &mc.mu3, &mc.mu13, &mc.b1, &mc.b2, &mc.m, &mc.d3,
        &mc.p11, &mc.p12, &mc.p13, &mc.p22, &mc.p23, &mc.p33, &mc.f11, &mc.f12, &mc.f22})
    f(*a);
}

void assemble_share(const std::vector<char>& payload, int rank, int ranks, MumpsShare& out) {
  ShareHeader hd;
  std::memcpy(&hd, payload.data(), sizeof hd);
  const TestKind test = static_cast<TestKind>(hd.test);
  int k0 = 0, k1 = 0;
  share_rows(hd.ny, rank, ranks, k0, k1);
  // the coefficients of this share's cells (the others stay zero)
  MaterialCoefficients mc(hd.nx, hd.ny);
  const std::size_t cells = static_cast<std::size_t>(hd.nx) * static_cast<std::size_t>(hd.ny);
  std::size_t at = sizeof hd;
  each_array(mc, [&](CellArray& a) {
    const double* v = reinterpret_cast<const double*>(payload.data() + at);
    for (int k = k0; k <= k1; ++k)
      for (int j = 1; j <= hd.nx; ++j)
        a(j, k) = v[static_cast<std::size_t>(k - 1) * hd.nx + static_cast<std::size_t>(j - 1)];
    at += cells * sizeof(double);
  });
  XNod xnod(hd.nx, hd.ny);
  global_numbering(hd.nx, hd.ny, xnod, test);
  share_sist(hd.omega, hd.nx, hd.ny, hd.h, xnod, mc, k0, k1, test, out.irn, out.jcn, out.a,
             out.rhs);
}

}  // namespace

void install_share_assembly() { mumps_set_share_assembler(assemble_share); }

int distributed_assembly(RunState& s, double omega, TestKind test) {
  const InputDeck& d = s.deck;
  zero_inertia(d.nx, d.ny, s.mc);
  ShareHeader hd;
  hd.nx = d.nx;
  hd.ny = d.ny;
  hd.test = static_cast<int>(test);
  hd.h = d.h;
  hd.omega = omega;
  const std::size_t cells = static_cast<std::size_t>(d.nx) * static_cast<std::size_t>(d.ny);
  std::vector<char> payload(sizeof hd + 18 * cells * sizeof(double));
  std::memcpy(payload.data(), &hd, sizeof hd);
  std::size_t at = sizeof hd;
  each_array(s.mc, [&](const CellArray& a) {
    double* v = reinterpret_cast<double*>(payload.data() + at);
    for (int k = 1; k <= d.ny; ++k)
      for (int j = 1; j <= d.nx; ++j)
        v[static_cast<std::size_t>(k - 1) * d.nx + static_cast<std::size_t>(j - 1)] = a(j, k);
    at += cells * sizeof(double);
  });
  const int n = unknowns(d.nx, d.ny, test);
  // the pattern depends on the grid and the test only
  const std::uint64_t pattern = (static_cast<std::uint64_t>(d.nx) << 40) ^
                                (static_cast<std::uint64_t>(d.ny) << 8) ^
                                static_cast<std::uint64_t>(hd.test);
  const SolverStatus st = s.solver.assemble_shares(payload, n, pattern, s.rhs.p());
  if (!st.ok()) throw Stop{kOutputErrorStatus, "solver error: " + st.detail};
  // rank 0's Yale storage is not needed: its pages go before the
  // factorization (the next assembly sizes it anew); ia keeps the size
  s.a.ja = Vec1<std::int32_t>(0);
  s.a.avec = Vec1<cplx>(0);
  s.a.n = n;
  s.a.ia(n + 1) = static_cast<std::int32_t>(pattern_entries(d.nx, d.ny, s.xnod, test) + 1);
  return n;
}

}  // namespace rp
