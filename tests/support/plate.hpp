// The bonded-plate test of a small sample solved outside a run, with the
// run's own routines: coefficients from a deck's layer, a water-porosity
// field set cell by cell, the bonded system, the solver and the plate
// estimate.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "driver/case_system.hpp"
#include "driver/plate_tests.hpp"
#include "fem/upscaling.hpp"
#include "sparse/solver.hpp"
#include "sparse/sparse.hpp"
#include "support/cases.hpp"

namespace rp_test {

// The sample: a deck's rock (its first layer), a grid and a porosity field.
struct PlateSample {
  std::string deck_case;  // a case under tests/cases whose deck gives the rock
  int nx = 4, ny = 4;
  double h = 0.01;                       // cell side, m
  std::function<double(int, int)> phiw;  // water porosity of cell (j, k)
};

struct PlateSolution {
  rp::cplx modulus;  // plate modulus M, Pa
  rp::cplx ubar;     // mean top displacement, m
  int unknowns = 0;
  int flag = 0;  // solver flag (0: solved)
};

// Reused system and work space of the solves of one test.
class PlateSolver {
 public:
  PlateSolver()
      : s_(std::make_unique<rp::CaseSystem>()), work_(std::make_unique<rp::WorkSpace>(kWork)) {}

  // The sample's coefficients at frequency freq (the system is not built).
  const rp::MaterialCoefficients& coefficients(const PlateSample& p, double freq) {
    setup(p, freq, rp::TestKind::bonded, false);
    return s_->mc;
  }

  PlateSolution solve(const PlateSample& p, double freq, rp::TestKind test = rp::TestKind::bonded) {
    setup(p, freq, test, true);
    PlateSolution out;
    const int n = s_->a.n;
    out.unknowns = n;
    rp::Vec1<std::int32_t> c(n), ic(n);
    int flag = 0, esp = 0;
    rp::zodrv(n, s_->a.ia.p(), s_->a.ja.p(), s_->a.avec.p(), c.p(), ic.p(), kWork, *work_, 1, flag);
    out.flag = flag;
    if (flag != 0) return out;
    z_.assign(static_cast<std::size_t>(n) + 1, rp::cplx(0.0, 0.0));
    rp::zndrv(n, c.p(), c.p(), ic.p(), s_->a.ia.p(), s_->a.ja.p(), s_->a.avec.p(), s_->rhs.p(),
              z_.data(), kWork, *work_, esp, 1, flag, rp::LuOptions{});
    out.flag = flag;
    if (flag != 0) return out;
    rp::UpscaleResults u;
    rp::plate_estimate(s_->deck, s_->xnod, z_.data(), 1.0, u);
    out.modulus = u.plate.modulus;
    out.ubar = u.ubar;
    return out;
  }

  // The stiffness tests (plate_bit of each in tests) of the sample at freq,
  // through the run's own steps; flag is the solver's (0: solved).
  rp::Stiffness stiffness(const PlateSample& p, double freq, unsigned tests, int* flag = nullptr) {
    setup(p, freq, rp::TestKind::stiffness, true);
    const rp::CellSides sides = rp::uniform_sides(p.nx, p.ny, p.h);
    z_.assign(static_cast<std::size_t>(s_->a.n) + 1, rp::cplx(0.0, 0.0));
    const double omega = rp::case_omega(s_->deck);
    const rp::PlateSystem sys{omega, &sides, &s_->xnod, &s_->mc, &s_->a, s_->rhs.p(), z_.data()};
    rp::SolverOptions opt;
    opt.ordering = rp::Ordering::given;
    opt.order = rp::dissection_order(p.nx, p.ny, rp::TestKind::stiffness);
    rp::Stiffness c;
    rp::SolverStatus st =
        solver_.analyse({s_->a.n, s_->a.ia.p(), s_->a.ja.p(), s_->a.avec.p()}, opt);
    if (st.ok()) st = rp::solve_plates(tests, sys, solver_, c);
    if (flag) *flag = st.ok() ? 0 : (st.flag != 0 ? st.flag : -1);
    return c;
  }

  const rp::CaseSystem& system() const { return *s_; }
  const std::vector<rp::cplx>& z() const { return z_; }

 private:
  static constexpr int kWork = 4000000;

  void setup(const PlateSample& p, double freq, rp::TestKind test, bool assemble) {
    std::istringstream in(read_file(cases_dir() + "/" + p.deck_case + "/deck"));
    rp::LineReader reader(in, p.deck_case);
    rp::Out con, m1, m2;
    con.capture();
    m1.capture();
    m2.capture();
    rp::InputDeck& d = s_->deck;
    rp::readata(reader, con, d);
    d.freq = freq;
    d.nx = p.nx;
    d.ny = p.ny;
    d.h = p.h;
    d.domain_size = p.ny * p.h;
    d.model = 0;
    rp::size_case(*s_);
    rp::write_material_map(con, d, s_->matnum, m1, m2);
    for (int k = 1; k <= d.ny; ++k)
      for (int j = 1; j <= d.nx; ++j) s_->phiw(j, k) = p.phiw(j, k);
    const double omega = rp::case_omega(d);
    rp::e_modulus(con, d, s_->matnum, s_->phiw, omega, s_->mc);
    rp::mass_visco_coef(con, d, s_->matnum, s_->phiw, s_->mc, s_->last);
    if (!assemble) return;
    rp::global_numbering(d.nx, d.ny, s_->xnod, test);
    rp::case_assembly(d, omega, s_->xnod, s_->mc, s_->a, s_->rhs.p(), test);
  }

  std::unique_ptr<rp::CaseSystem> s_;
  std::unique_ptr<rp::WorkSpace> work_;
  std::vector<rp::cplx> z_;
  rp::Solver solver_;
};

}  // namespace rp_test
