// The peer solvers of the growth benchmark, each through its public API on
// the system a child wrote (matrix by columns, 0-based, right-hand side and
// our solution): analysis, factorization and solve, timed, with the fill and
// the operation count each reports. Built only where the library was found.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#ifdef RP_HAVE_UMFPACK
#include <umfpack.h>
#endif
#ifdef RP_HAVE_MUMPS
#include <zmumps_c.h>
#endif
#ifdef RP_HAVE_SUPERLU
#include <superlu/slu_zdefs.h>
#endif
#include "bench/metis_order.hpp"

namespace rp_bench {

// Complex values lie as pairs of doubles: entry p of the matrix is ax[2p], ax[2p + 1], and unknown
// i has its right-hand side in b[2i], b[2i + 1]. Column j occupies places ap[j] to ap[j + 1] - 1
// of ai.
struct BinSystem {
  int n = 0, nnz = 0;
  std::vector<std::int32_t> ap, ai;  // by columns, 0-based
  std::vector<double> ax, b, z;      // complex: real, imaginary
};

// The two sizes come first, then ap, ai, ax, b and z without gaps, in the machine's own byte
// order. With n = 3 and nnz = 5 that is 8 + 16 + 20 + 80 + 48 + 48 = 220 bytes. The writer must
// keep exactly this order and these widths.
inline bool read_system(const std::string& path, BinSystem& s) {
  std::ifstream bin(path, std::ios::binary);
  auto get = [&](void* p, std::size_t bytes) {
    bin.read(static_cast<char*>(p), static_cast<std::streamsize>(bytes));
  };
  get(&s.n, sizeof s.n);
  get(&s.nnz, sizeof s.nnz);
  // Tested before the sizes are used for the arrays; a file too short for its header ends here.
  if (!bin || s.n <= 0 || s.nnz <= 0) return false;
  s.ap.resize(static_cast<std::size_t>(s.n) + 1);
  s.ai.resize(static_cast<std::size_t>(s.nnz));
  s.ax.resize(2 * static_cast<std::size_t>(s.nnz));
  s.b.resize(2 * static_cast<std::size_t>(s.n));
  s.z.resize(s.b.size());
  get(s.ap.data(), s.ap.size() * 4);
  get(s.ai.data(), s.ai.size() * 4);
  get(s.ax.data(), s.ax.size() * 8);
  get(s.b.data(), s.b.size() * 8);
  get(s.z.data(), s.z.size() * 8);
  // A read that comes up short leaves the stream failed and later reads do nothing, so this one
  // test covers all the arrays.
  return static_cast<bool>(bin);
}

// What a peer reports (a plain struct, passed back through a pipe).
struct PeerOut {
  // Set to 1 only at the end of a complete run; after a failure the times of the stages already
  // passed may still be filled in.
  int ok = 0;
  int out_of_memory = 0;
  int wide = 0;  // UMFPACK with 64-bit indices
  // Fixed arrays, because a pointer to text would mean nothing in the process that receives the
  // bytes.
  char error[200] = {};
  char detail[120] = {};  // the order used, as the peer tells it
  double t_analysis = 0, t_factor = 0, t_solve = 0, cpu = 0;
  double fill = 0;   // entries of L and U, the diagonal counted once
  double flops = 0;  // the peer's own count of the factorization's operations
  double own_peak_bytes = 0;
  double z_diff = 0;  // max |x - z| / max |z|
};

// Processor time of the whole process, summed over its threads, so it can exceed the wall time
// when a library runs several.
inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
inline double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Longer text is cut to 199 characters and still ends with a zero.
inline void set_error(PeerOut& out, const std::string& what) {
  std::snprintf(out.error, sizeof out.error, "%s", what.c_str());
}

inline double solution_difference(const BinSystem& s, const double* x) {
  double dmax = 0, zmax = 0;
  for (std::size_t i = 0; i < s.z.size(); i += 2) {
    dmax = std::max(dmax, std::hypot(x[i] - s.z[i], x[i + 1] - s.z[i + 1]));
    zmax = std::max(zmax, std::hypot(s.z[i], s.z[i + 1]));
  }
  return zmax > 0 ? dmax / zmax : dmax;
}

#ifdef RP_HAVE_UMFPACK
template <class Index>
void umfpack_run(const BinSystem& s, PeerOut& out) {
  constexpr bool wide = sizeof(Index) == 8;
  out.wide = wide;
  const int n = s.n;
  std::vector<Index> ap(s.ap.begin(), s.ap.end()), ai(s.ai.begin(), s.ai.end());
  std::vector<double> x(s.b.size());
  double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
  void* sym = nullptr;
  void* num = nullptr;
  if constexpr (wide)
    umfpack_zl_defaults(control);
  else
    umfpack_zi_defaults(control);
  control[UMFPACK_IRSTEP] = 0;  // a plain solve, no iterative refinement
  const double c0 = cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  long st = 0;
  if constexpr (wide)
    st = umfpack_zl_symbolic(n, n, ap.data(), ai.data(), s.ax.data(), nullptr, &sym, control, info);
  else
    st = umfpack_zi_symbolic(n, n, ap.data(), ai.data(), s.ax.data(), nullptr, &sym, control, info);
  out.t_analysis = since(t0);
  out.out_of_memory = st == UMFPACK_ERROR_out_of_memory;
  if (st != UMFPACK_OK)
    return set_error(out, "UMFPACK symbolic failed, status " + std::to_string(st));
  t0 = std::chrono::steady_clock::now();
  if constexpr (wide)
    st = umfpack_zl_numeric(ap.data(), ai.data(), s.ax.data(), nullptr, sym, &num, control, info);
  else
    st = umfpack_zi_numeric(ap.data(), ai.data(), s.ax.data(), nullptr, sym, &num, control, info);
  out.t_factor = since(t0);
  out.out_of_memory = st == UMFPACK_ERROR_out_of_memory;
  if (st != UMFPACK_OK)
    return set_error(out, "UMFPACK numeric failed, status " + std::to_string(st));
  out.own_peak_bytes = info[UMFPACK_PEAK_MEMORY] * info[UMFPACK_SIZE_OF_UNIT];
  out.flops = info[UMFPACK_FLOPS];
  std::snprintf(out.detail, sizeof out.detail, "%s",
                info[UMFPACK_ORDERING_USED] == UMFPACK_ORDERING_AMD ? "AMD" : "COLAMD/other");
  t0 = std::chrono::steady_clock::now();
  if constexpr (wide)
    st = umfpack_zl_solve(UMFPACK_A, ap.data(), ai.data(), s.ax.data(), nullptr, x.data(), nullptr,
                          s.b.data(), nullptr, num, control, info);
  else
    st = umfpack_zi_solve(UMFPACK_A, ap.data(), ai.data(), s.ax.data(), nullptr, x.data(), nullptr,
                          s.b.data(), nullptr, num, control, info);
  out.t_solve = since(t0);
  out.cpu = cpu_seconds() - c0;
  if (st != UMFPACK_OK) return set_error(out, "UMFPACK solve failed, status " + std::to_string(st));
  Index lnz = 0, unz = 0, nr = 0, nc = 0, nzd = 0;
  if constexpr (wide)
    umfpack_zl_get_lunz(&lnz, &unz, &nr, &nc, &nzd, num);
  else
    umfpack_zi_get_lunz(&lnz, &unz, &nr, &nc, &nzd, num);
  out.fill = static_cast<double>(lnz) + static_cast<double>(unz) - n;
  out.z_diff = solution_difference(s, x.data());
  out.ok = 1;
  if constexpr (wide) {
    umfpack_zl_free_numeric(&num);
    umfpack_zl_free_symbolic(&sym);
  } else {
    umfpack_zi_free_numeric(&num);
    umfpack_zi_free_symbolic(&sym);
  }
}
#endif

#ifdef RP_HAVE_MUMPS
// The system reduced as our solver reduces it before its symmetric
// factorization: the rows holding only their diagonal fix their unknowns
// (z_k = b_k / A(k, k)), their couplings in the other rows go to the
// right-hand side, and what is left is given by its lower triangle.
inline void symmetric_part(const BinSystem& s, std::vector<MUMPS_INT>& irn,
                           std::vector<MUMPS_INT>& jcn, std::vector<double>& a,
                           std::vector<double>& rhs) {
  const int n = s.n;
  std::vector<char> alone(static_cast<std::size_t>(n), 1);
  std::vector<double> diag(2 * static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < n; ++j)
    for (int p = s.ap[j]; p < s.ap[j + 1]; ++p) {
      const int i = s.ai[p];
      if (i == j) {
        diag[2 * j] = s.ax[2 * p];
        diag[2 * j + 1] = s.ax[2 * p + 1];
      } else if (s.ax[2 * p] != 0.0 || s.ax[2 * p + 1] != 0.0) {
        alone[i] = 0;
      }
    }
  irn.clear();
  jcn.clear();
  a.clear();
  for (int j = 0; j < n; ++j)
    for (int p = s.ap[j]; p < s.ap[j + 1]; ++p) {
      const int i = s.ai[p];
      const std::complex<double> v(s.ax[2 * p], s.ax[2 * p + 1]);
      if (i != j && alone[j] && !alone[i]) {
        const std::complex<double> zk = std::complex<double>(rhs[2 * j], rhs[2 * j + 1]) /
                                        std::complex<double>(diag[2 * j], diag[2 * j + 1]);
        const std::complex<double> r = std::complex<double>(rhs[2 * i], rhs[2 * i + 1]) - v * zk;
        rhs[2 * i] = r.real();
        rhs[2 * i + 1] = r.imag();
      }
      if (i < j || (i != j && (alone[i] || alone[j]))) continue;
      irn.push_back(i + 1);
      jcn.push_back(j + 1);
      a.push_back(v.real());
      a.push_back(v.imag());
    }
}

// MUMPS, sequential, unsymmetric, with the order icntl7 (0 AMD, 2 AMF) or,
// icntl7 = 1, a METIS order of the pattern computed here (part of the
// analysis time); with symmetric, MUMPS's symmetric mode (SYM = 2) on the
// system reduced by symmetric_part (the reduction counted in its analysis).
inline void mumps_run(const BinSystem& s, int icntl7, PeerOut& out, bool symmetric = false) {
  const int n = s.n;
  const double c0 = cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  std::vector<MUMPS_INT> irn(static_cast<std::size_t>(s.nnz)), jcn(irn.size()), perm;
  for (int j = 0; j < n; ++j)
    for (int p = s.ap[j]; p < s.ap[j + 1]; ++p) {
      irn[p] = s.ai[p] + 1;
      jcn[p] = j + 1;
    }
  std::vector<double> rhs(s.b);
  std::vector<double> lower;
  if (symmetric) symmetric_part(s, irn, jcn, lower, rhs);
  if (icntl7 == 1) {
    std::vector<std::int32_t> order, position;
    if (!metis_order(n, s.ap.data(), s.ai.data(), order, position))
      return set_error(out, kHaveMetis ? "METIS_NodeND failed" : "METIS not built in");
    // MUMPS takes perm_in(i) = the position of variable i
    perm.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) perm[i] = static_cast<MUMPS_INT>(position[i]) + 1;
  }
  ZMUMPS_STRUC_C id{};
  id.comm_fortran = -987654;  // the sequential library's communicator
  id.par = 1;
  id.sym = symmetric ? 2 : 0;
  id.job = -1;
  zmumps_c(&id);
  id.icntl[0] = -1;
  id.icntl[1] = -1;
  id.icntl[2] = -1;
  id.icntl[3] = 0;
  id.icntl[6] = icntl7;
  id.icntl[27] = 1;  // sequential analysis
  id.n = n;
  id.nnz = static_cast<MUMPS_INT8>(irn.size());
  id.irn = irn.data();
  id.jcn = jcn.data();
  id.a = reinterpret_cast<ZMUMPS_COMPLEX*>(
      const_cast<double*>(symmetric ? lower.data() : s.ax.data()));
  id.rhs = reinterpret_cast<ZMUMPS_COMPLEX*>(rhs.data());
  if (icntl7 == 1) id.perm_in = perm.data();
  auto finish = [&](const char* stage) {
    if (id.infog[0] >= 0) return false;
    out.out_of_memory = id.infog[0] == -9 || id.infog[0] == -13;
    set_error(out, std::string("MUMPS ") + stage + " failed, INFOG(1) = " +
                       std::to_string(id.infog[0]) + ", INFOG(2) = " + std::to_string(id.infog[1]));
    id.job = -2;
    zmumps_c(&id);
    return true;
  };
  id.job = 1;
  zmumps_c(&id);
  out.t_analysis = since(t0);
  if (finish("analysis")) return;
  static const char* names[] = {"AMD", "given (METIS)", "AMF", "SCOTCH", "PORD", "METIS", "QAMD"};
  const int used = id.infog[6];
  std::snprintf(out.detail, sizeof out.detail, "%s",
                used >= 0 && used <= 6 ? names[used] : "other");
  t0 = std::chrono::steady_clock::now();
  id.job = 2;
  zmumps_c(&id);
  out.t_factor = since(t0);
  if (finish("factorization")) return;
  out.fill = static_cast<double>(id.infog[28] > 0 ? id.infog[28] : -id.infog[28] * 1e6);
  out.flops = id.rinfog[2];
  const double mb = id.infog[21] > 0 ? id.infog[21] : 0;  // INFOG(22): MB really used
  out.own_peak_bytes = mb * 1e6;
  t0 = std::chrono::steady_clock::now();
  id.job = 3;
  zmumps_c(&id);
  out.t_solve = since(t0);
  out.cpu = cpu_seconds() - c0;
  if (finish("solve")) return;
  out.z_diff = solution_difference(s, rhs.data());
  id.job = -2;
  zmumps_c(&id);
  out.ok = 1;
}
#endif

#ifdef RP_HAVE_SUPERLU
// SuperLU: the order on the pattern of A^T + A (minimum degree), the diagonal
// preferred as pivot.
inline void superlu_run(const BinSystem& s, PeerOut& out) {
  const int n = s.n;
  std::vector<double> ax(s.ax), rhs(s.b);
  std::vector<int> ap(s.ap.begin(), s.ap.end()), ai(s.ai.begin(), s.ai.end());
  std::vector<int> perm_r(static_cast<std::size_t>(n)), perm_c(perm_r.size());
  SuperMatrix A, L, U, B;
  superlu_options_t options;
  set_default_options(&options);
  options.ColPerm = MMD_AT_PLUS_A;
  options.SymmetricMode = YES;
  options.DiagPivotThresh = 0.001;
  SuperLUStat_t stat;
  StatInit(&stat);
  const double c0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  zCreate_CompCol_Matrix(&A, n, n, s.nnz, reinterpret_cast<doublecomplex*>(ax.data()), ai.data(),
                         ap.data(), SLU_NC, SLU_Z, SLU_GE);
  zCreate_Dense_Matrix(&B, n, 1, reinterpret_cast<doublecomplex*>(rhs.data()), n, SLU_DN, SLU_Z,
                       SLU_GE);
  int info = 0;
  zgssv(&options, &A, perm_c.data(), perm_r.data(), &L, &U, &B, &stat, &info);
  out.t_factor = since(t0);
  out.cpu = cpu_seconds() - c0;
  std::snprintf(out.detail, sizeof out.detail, "MMD on A^T + A");
  if (info != 0) {
    out.out_of_memory = info > n;
    set_error(out, "SuperLU zgssv info " + std::to_string(info));
  } else {
    const auto* lstore = static_cast<const SCformat*>(L.Store);
    const auto* ustore = static_cast<const NCformat*>(U.Store);
    out.fill = static_cast<double>(lstore->nnz) + static_cast<double>(ustore->nnz) - n;
    out.flops = stat.ops[FACT];
    out.z_diff = solution_difference(s, rhs.data());
    out.ok = 1;
    Destroy_SuperNode_Matrix(&L);
    Destroy_CompCol_Matrix(&U);
  }
  Destroy_SuperMatrix_Store(&A);
  Destroy_SuperMatrix_Store(&B);
  StatFree(&stat);
}
#endif

// The peers by name: umfpack (umfpack64: with 64-bit indices), mumps-amd,
// mumps-amf, mumps-metis, mumps-sym-amf, mumps-sym-metis (symmetric mode on
// the reduced system), superlu.
inline void peer_run(const std::string& name, const std::string& system_path, PeerOut& out) {
  BinSystem s;
  if (!read_system(system_path, s)) return set_error(out, "cannot read " + system_path);
#ifdef RP_HAVE_UMFPACK
  if (name == "umfpack") return umfpack_run<int>(s, out);
  if (name == "umfpack64") return umfpack_run<SuiteSparse_long>(s, out);
#endif
#ifdef RP_HAVE_MUMPS
  if (name == "mumps-amd") return mumps_run(s, 0, out);
  if (name == "mumps-amf") return mumps_run(s, 2, out);
  if (name == "mumps-metis") return mumps_run(s, 1, out);
  if (name == "mumps-sym-amf") return mumps_run(s, 2, out, true);
  if (name == "mumps-sym-metis") return mumps_run(s, 1, out, true);
#endif
#ifdef RP_HAVE_SUPERLU
  if (name == "superlu") return superlu_run(s, out);
#endif
  set_error(out, name + " not built in (run bench/setup.sh)");
}

}  // namespace rp_bench
