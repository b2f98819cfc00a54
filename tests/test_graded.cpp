// Graded grids checked against what holds whatever the code:
// - the pieces of a graded line fill each cell, start at the asked size next
//   to a refined line and grow by at most the ratio; their number grows as
//   the logarithm of cell side over first piece;
// - the element on a rectangle: symmetric, blind to rigid motions of the two
//   solids together, the exact energy of linear fields and of constant
//   friction fields, the load's work equal to the traction times the width;
// - a uniform sample on any graded grid gives the locked modulus (the
//   solution is linear, which rectangles represent exactly);
// - a patchy sample: the plate modulus converges as the grading is refined
//   and stays passive.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/complex_ops.hpp"
#include "driver/graded.hpp"
#include "driver/run_driver.hpp"
#include "fem/grading.hpp"
#include "fem/upscaling.hpp"
#include "sparse/sparse.hpp"
#include "support/exact_column.hpp"
#include "support/forms.hpp"
#include "support/plate.hpp"

namespace {

using rp::cplx;
using rp::kLocal;

// ------------------------------------------------------------ graded lines

TEST(GradedLine, PiecesFillTheCellsAndGrowByTheRatio) {
  struct Case {
    int n;
    double h;
    std::vector<double> first;  // lines 0..n
    double ratio;
  };
  const Case cases[] = {
      {1, 1.0, {0.0, 0.0}, 1.5},                 // nothing refined: one piece
      {3, 0.01, {0.0, 1e-5, 0.0, 0.0}, 1.5},     // one interior line
      {2, 0.01, {0.0, 3e-7, 0.0}, 2.0},          // both cells graded from their common line
      {3, 0.02, {1e-4, 1e-6, 2e-5, 0.0}, 1.25},  // both lines of a cell refined
      {2, 0.01, {0.0, 0.009, 0.0}, 1.5},         // a first piece near the cell's size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " first[1] " << c.first[1]);
    const rp::GradedLine g = rp::graded_line(c.n, c.h, c.first, c.ratio);
    ASSERT_EQ(static_cast<int>(g.start.size()), c.n + 2);
    EXPECT_EQ(g.start[1], 1);
    EXPECT_EQ(g.start[static_cast<std::size_t>(c.n) + 1], g.pieces() + 1);
    for (int cell = 1; cell <= c.n; ++cell) {
      const int p0 = g.start[static_cast<std::size_t>(cell)];
      const int p1 = g.start[static_cast<std::size_t>(cell) + 1];
      ASSERT_LT(p0, p1);
      double sum = 0.0;
      for (int p = p0; p < p1; ++p) {
        EXPECT_EQ(g.parent[static_cast<std::size_t>(p)], cell);
        EXPECT_GT(g.size[static_cast<std::size_t>(p)], 0.0);
        sum += g.size[static_cast<std::size_t>(p)];
      }
      EXPECT_NEAR(sum, c.h, 1e-12 * c.h);
      const double a = c.first[static_cast<std::size_t>(cell) - 1];
      const double b = c.first[static_cast<std::size_t>(cell)];
      if (a > 0.0 && a < c.h / 4) {
        EXPECT_DOUBLE_EQ(g.size[static_cast<std::size_t>(p0)], a);
      }
      if (b > 0.0 && b < c.h / 4) {
        EXPECT_DOUBLE_EQ(g.size[static_cast<std::size_t>(p1) - 1], b);
      }
      // Neighbouring pieces differ by at most the ratio, but where the two
      // gradings of a cell meet and at the piece that takes the rest.
      for (int p = p0 + 1; p < p1; ++p) {
        const double q =
            g.size[static_cast<std::size_t>(p)] / g.size[static_cast<std::size_t>(p - 1)];
        EXPECT_LE(std::max(q, 1.0 / q), (1.0 + c.ratio) * c.ratio + 1e-12) << p;
      }
    }
  }
  // The number of pieces grows as log(h / first), not as h / first.
  for (double first : {1e-3, 1e-6, 1e-9}) {
    const rp::GradedLine g = rp::graded_line(1, 1.0, {first, 0.0}, 1.5);
    EXPECT_LE(g.pieces(), std::log(1.0 / first) / std::log(1.5) + 2.0) << first;
    EXPECT_GE(g.pieces(), std::log(1.0 / first) / std::log(1.5) - 3.0) << first;
  }
}

// ------------------------------------------------------- rectangle element

// Distinct coefficients of realistic size (inertia off, as in the test).
constexpr rp::CellCoefficients kCell{3.1e9, 1.7e9, 4.3e9,  2.9e9, 0.7e9,  2.3e9,
                                     1.3e9, 5.9e9, 0.37e9, 0.0,   0.0,    0.0,
                                     0.0,   0.0,   0.0,    3.5e7, -7.3e7, 2.45e9};

struct Element {
  std::unique_ptr<rp::MaterialCoefficients> mc = std::make_unique<rp::MaterialCoefficients>(3, 3);
  rp::LocalMatrix a{};
  rp::LocalVector rhs{};
  Element(double omega, double hx, double hy, int j = 2, int k = 2,
          rp::TestKind test = rp::TestKind::specified) {
    rp::store_cell(*mc, j, k, kCell);
    rp::local_sys(j, k, 3, 3, omega, hx, hy, *mc, a, rhs, test);
  }
  cplx form(const std::array<double, 21>& v, const std::array<double, 21>& w) const {
    return rp_test::element_form(a, v, w);
  }
};

// The element's unknowns of displacement fields u1, u3 (functions of x, y on
// the cell [0, hx] x [0, hy]) and a fluid field with the given edge values.
using Field = std::array<double, 2> (*)(double, double);
std::array<double, 21> dofs(double hx, double hy, Field u1, Field u3, std::array<double, 4> w) {
  using namespace rp::local;
  const double vx[4] = {0.0, hx, hx, 0.0}, vy[4] = {0.0, 0.0, hy, hy};
  std::array<double, 21> v{};
  for (int i = 0; i < 4; ++i) {
    v[static_cast<std::size_t>(u1x_bl + i)] = u1(vx[i], vy[i])[0];
    v[static_cast<std::size_t>(u1y_bl + i)] = u1(vx[i], vy[i])[1];
    v[static_cast<std::size_t>(u3x_bl + i)] = u3(vx[i], vy[i])[0];
    v[static_cast<std::size_t>(u3y_bl + i)] = u3(vx[i], vy[i])[1];
  }
  for (int e = 0; e < 4; ++e)
    v[static_cast<std::size_t>(w_left + e)] = w[static_cast<std::size_t>(e)];
  return v;
}

constexpr double kHx = 0.013, kHy = 0.0021;  // an elongated cell
constexpr double kOmega = 2.0 * 3.141592653589793 * 1e4;

TEST(RectangleElement, SymmetricAndBlindToRigidMotions) {
  const Element el(kOmega, kHx, kHy);
  double scale = 0.0;
  for (int r = 1; r <= kLocal; ++r)
    for (int c = 1; c <= kLocal; ++c) scale = std::max(scale, std::abs(el.a(r, c)));
  for (int r = 1; r <= kLocal; ++r)
    for (int c = 1; c <= kLocal; ++c) EXPECT_EQ(el.a(r, c), el.a(c, r)) << r << " " << c;
  // Both solids translated or rotated together, the fluid at rest: no strain,
  // no divergence, no slip, so A v = 0 whatever the frequency.
  const Field motions[] = {
      [](double, double) {
        return std::array<double, 2>{1.0, 0.0};
      },
      [](double, double) {
        return std::array<double, 2>{0.0, 1.0};
      },
      [](double x, double y) {
        return std::array<double, 2>{-y, x};
      },
  };
  for (Field m : motions) {
    const auto v = dofs(kHx, kHy, m, m, {0, 0, 0, 0});
    for (int r = 1; r <= kLocal; ++r) {
      cplx s(0.0, 0.0);
      for (int c = 1; c <= kLocal; ++c) s += el.a(r, c) * v[static_cast<std::size_t>(c)];
      EXPECT_LT(std::abs(s), 1e-12 * scale) << "row " << r;
    }
  }
}

// Stiffness energy density of constant strains: the form's terms.
double energy_density(const rp::CellCoefficients& q, const double e1[3], const double e3[3],
                      double divw) {
  // e = (exx, eyy, exy)
  auto dd = [](const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + 2.0 * a[2] * b[2];
  };
  const double d1 = e1[0] + e1[1], d3 = e3[0] + e3[1];
  return q.lambda1 * d1 * d1 + 2.0 * q.mu1 * dd(e1, e1) + q.lambda3 * d3 * d3 +
         2.0 * q.mu3 * dd(e3, e3) + q.d3 * 2.0 * d1 * d3 + q.mu13 * 2.0 * dd(e1, e3) +
         q.b1 * 2.0 * d1 * divw + q.b2 * 2.0 * d3 * divw + q.m * divw * divw;
}

TEST(RectangleElement, ExactEnergyOfLinearAndConstantFields) {
  const double area = kHx * kHy;
  {
    // omega = 0: linear displacements and a fluid field of constant
    // divergence; the energy is the area times the energy density.
    const Element el(0.0, kHx, kHy);
    const Field u1 = [](double x, double y) {
      return std::array<double, 2>{2e-3 * x + 5e-4 * y, -7e-4 * x + 3e-3 * y};
    };
    const Field u3 = [](double x, double y) {
      return std::array<double, 2>{-1e-3 * x + 9e-4 * y, 4e-4 * x - 2e-3 * y};
    };
    const std::array<double, 4> w{1e-5, 4e-5, -2e-5, 3e-5};  // L, R, B, T
    const double e1[3] = {2e-3, 3e-3, 0.5 * (5e-4 - 7e-4)};
    const double e3[3] = {-1e-3, -2e-3, 0.5 * (9e-4 + 4e-4)};
    const double divw = (w[1] - w[0]) / kHx + (w[3] - w[2]) / kHy;
    const auto v = dofs(kHx, kHy, u1, u3, w);
    const double want = area * energy_density(kCell, e1, e3, divw);
    const cplx got = el.form(v, v);
    EXPECT_NEAR(got.real(), want, 1e-12 * std::fabs(want));
    EXPECT_EQ(got.imag(), 0.0);
  }
  {
    // Friction of constant fields: slip of solid 1 over solid 3 and a uniform
    // fluid flux; iw times the area times the friction form.
    const Element el(kOmega, kHx, kHy);
    const Field zero = [](double, double) { return std::array<double, 2>{0.0, 0.0}; };
    const Field ux = [](double, double) { return std::array<double, 2>{1.0, 0.0}; };
    const Field uy = [](double, double) { return std::array<double, 2>{0.0, 1.0}; };
    struct Pair {
      Field u1a, u1b;
      std::array<double, 4> wa, wb;
      double want;  // over i omega area
    };
    const Pair pairs[] = {
        {ux, ux, {0, 0, 0, 0}, {0, 0, 0, 0}, kCell.f11},
        {uy, uy, {0, 0, 0, 0}, {0, 0, 0, 0}, kCell.f11},
        {zero, zero, {1, 1, 0, 0}, {1, 1, 0, 0}, kCell.f22},
        {zero, zero, {0, 0, 1, 1}, {0, 0, 1, 1}, kCell.f22},
        {ux, zero, {0, 0, 0, 0}, {1, 1, 0, 0}, -kCell.f12},
        {uy, zero, {0, 0, 0, 0}, {0, 0, 1, 1}, -kCell.f12},
        {ux, zero, {0, 0, 0, 0}, {0, 0, 1, 1}, 0.0},
    };
    for (const Pair& p : pairs) {
      const cplx got =
          el.form(dofs(kHx, kHy, p.u1a, zero, p.wa), dofs(kHx, kHy, p.u1b, zero, p.wb));
      EXPECT_NEAR(got.real(), 0.0, 1e-9 * std::fabs(kCell.f22 * kOmega * area));
      EXPECT_NEAR(got.imag(), kOmega * area * p.want, 1e-12 * std::fabs(kCell.f22 * kOmega * area));
    }
  }
}

TEST(RectangleElement, TopLoadDoesTheTractionsWork) {
  // A unit traction on each solid (specified) or on the plate (bonded) over
  // the top side of width hx: its work on a unit vertical displacement.
  using namespace rp::local;
  for (rp::TestKind test : {rp::TestKind::specified, rp::TestKind::bonded}) {
    const Element el(kOmega, kHx, kHy, 2, 3, test);
    const cplx on1 = el.rhs(u1y_tl) + el.rhs(u1y_tr);
    const cplx on3 = el.rhs(u3y_tl) + el.rhs(u3y_tr);
    EXPECT_DOUBLE_EQ(on1.real(), -kHx);
    EXPECT_DOUBLE_EQ(on3.real(), test == rp::TestKind::specified ? -kHx : 0.0);
  }
}

// ------------------------------------------------------------- graded runs

// The bonded test of a sample on the graded grid g, with the library's own
// routines: sub-cell coefficients, numbering, assembly on the rectangles,
// the row-by-row solver and the graded upscaling.
struct GradedSolve {
  cplx modulus;
  int unknowns = 0;
};
GradedSolve solve_graded(const rp::InputDeck& deck, const rp::MaterialCoefficients& mc,
                         const rp::GradedGrid& g, double omega) {
  const int snx = g.sub_nx(), sny = g.sub_ny();
  const rp::TestKind test = rp::TestKind::bonded;
  auto sub = std::make_unique<rp::MaterialCoefficients>(snx, sny);
  rp::graded_coefficients(g, mc, *sub);
  rp::zero_inertia(snx, sny, *sub);
  rp::XNod xnod(snx, sny);
  rp::global_numbering(snx, sny, xnod, test);
  const int n = rp::unknowns(snx, sny, test);
  rp::YaleMatrix a(rp::unknowns(snx, sny));
  std::vector<cplx> rhs(static_cast<std::size_t>(rp::unknowns(snx, sny)) + 1);
  rp::global_sist(omega, g.sides, xnod, *sub, a, rhs.data(), test);
  const int work = 8000000;
  auto ws = std::make_unique<rp::WorkSpace>(work);
  rp::Vec1<std::int32_t> c(n), ic(n);
  int flag = 0, esp = 0;
  rp::zodrv(n, a.ia.p(), a.ja.p(), a.avec.p(), c.p(), ic.p(), work, *ws, 1, flag);
  EXPECT_EQ(flag, 0);
  std::vector<cplx> z(static_cast<std::size_t>(n) + 1);
  rp::zndrv(n, c.p(), c.p(), ic.p(), a.ia.p(), a.ja.p(), a.avec.p(), rhs.data(), z.data(), work,
            *ws, esp, 1, flag, rp::LuOptions{});
  EXPECT_EQ(flag, 0);
  rp::UpscaleResults u;
  rp::CplxCellArray s1(deck.nx, deck.ny), s3(deck.nx, deck.ny), st(deck.nx, deck.ny);
  rp::PressureArrays pa(deck.nx, deck.ny);
  rp::upscale_graded(deck, g, xnod, z.data(), *sub, 2000.0, 0.5, 0.5, test, u, s1, s3, st, pa);
  return {u.plate.modulus, n};
}

double locked_modulus(const rp::MaterialCoefficients& mc, int j, int k) {
  return (mc.lambda1(j, k) + 2.0 * mc.mu1(j, k)) + (mc.lambda3(j, k) + 2.0 * mc.mu3(j, k)) +
         2.0 * (mc.d3(j, k) + mc.mu13(j, k));
}

TEST(GradedRuns, UniformSampleOnAnyGradedGridGivesTheLockedModulus) {
  for (const char* deck_case : {"c_permafrost_map_30", "f_3x3_shaley"}) {
    SCOPED_TRACE(deck_case);
    rp_test::PlateSample p;
    p.deck_case = deck_case;
    p.nx = 3;
    p.ny = 4;
    p.phiw = [](int, int) { return 0.2; };
    rp_test::PlateSolver solver;
    for (double f : {1e-2, 1e3, 1e6}) {
      const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
      const rp::InputDeck& d = solver.system().deck;
      // Every line refined with its own first piece: rectangles of every shape.
      rp::GradedGrid g;
      g.nx = d.nx;
      g.ny = d.ny;
      g.h = d.h;
      g.x = rp::graded_line(d.nx, d.h, {0.0, 1e-4, 3e-3, 0.0}, 1.7);
      g.y = rp::graded_line(d.ny, d.h, {2e-4, 0.0, 1e-3, 0.0, 5e-5}, 1.3);
      g.sides.x = g.x.size;
      g.sides.y = g.y.size;
      const GradedSolve s = solve_graded(d, mc, g, rp::case_omega(d));
      const double locked = locked_modulus(mc, 1, 1);
      EXPECT_NEAR(s.modulus.real() / locked, 1.0, 1e-11) << f;
      EXPECT_LT(std::fabs(s.modulus.imag()) / locked, 1e-11) << f;
    }
  }
}

// The bonded plate modulus of a run of column_sweep with --grade and rule,
// in folder dir: the deck of case c_permafrost_map_30 on the map phi (ny
// rows of nx values, k = 1 first) of cells of side h, at frequency f.
cplx graded_run(const std::vector<std::vector<double>>& phi, double h, double f,
                const rp::GradingRule& rule, const std::filesystem::path& dir,
                bool verify = false) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const int ny = static_cast<int>(phi.size()), nx = static_cast<int>(phi[0].size());
  std::istringstream in(rp_test::read_file(rp_test::cases_dir() + "/c_permafrost_map_30/deck"));
  std::ostringstream deck;
  std::string line;
  for (int i = 1; std::getline(in, line); ++i) {
    if (i == 1) line = std::to_string(f);
    if (i == 3) line = "1";
    if (i == 4) line = std::to_string(h * ny);
    if (i == 5) line = std::to_string(nx);
    if (i == 6) line = std::to_string(ny);
    deck << line << "\n";
  }
  {
    std::ofstream map(dir / "porosity.frac");
    for (const auto& row : phi)
      for (double v : row) {
        char text[32];
        std::snprintf(text, sizeof text, "%12.4E\n", v);
        map << text;
      }
  }
  std::istringstream deck_in(deck.str());
  rp::RunRequest req;
  req.deck = &deck_in;
  req.dir = req.map_dir = dir.string();
  req.summary_path = (dir / "summary.json").string();
  req.test = rp::TestKind::bonded;
  req.grade = true;
  req.grading = rule;
  req.verify = verify;
  rp::Out con;
  con.capture();
  std::FILE* err = std::tmpfile();
  const int status = rp::run_program(rp::kColumnSweep, req, con, err);
  std::fclose(err);
  const auto j = nlohmann::json::parse(rp_test::read_file(req.summary_path));
  EXPECT_EQ(status, rp::kNormalEnd) << j["message"];
  if (status != rp::kNormalEnd) return {NAN, NAN};
  const auto& m = j["estimates"]["plate"]["modulus"];
  return {m[0].get<double>(), m[1].get<double>()};
}

TEST(GradedRuns, PatchySampleConvergesUnderGradingAndStaysPassive) {
  // A random 5 x 5 two-porosity map of 1 cm cells at frequencies below, at
  // and above its relaxation: the default rule (ratio 1.3) against
  // ratio 1.2.
  std::mt19937 rng(7);
  std::vector<std::vector<double>> phi(5, std::vector<double>(5));
  for (auto& row : phi)
    for (double& v : row) v = rng() % 2 ? 0.30 : 0.05;
  const auto dir = std::filesystem::temp_directory_path() / "rocklab_test_graded";
  for (double f : {1.0, 1e3, 1e5}) {
    SCOPED_TRACE(f);
    std::vector<cplx> m;
    for (double ratio : {1.3, 1.2}) {
      rp::GradingRule rule;
      rule.ratio = ratio;
      const cplx got = graded_run(phi, 0.01, f, rule, dir);
      EXPECT_GT(got.imag(), 0.0) << ratio;
      m.push_back(got);
    }
    const double q0 = m[0].imag() / m[0].real(), q1 = m[1].imag() / m[1].real();
    EXPECT_NEAR(q0 / q1, 1.0, 0.01);  // 1000/Q within 1 %
    // Re M carries the error of the strains at the patch corners: 2.4e-4
    // measured between ratios 1.5 and 1.2.
    EXPECT_NEAR(m[0].real() / m[1].real(), 1.0, 5e-4);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// ----------------------------------------------------------- layered columns

struct ColumnCase {
  const char* rock;
  const char* deck_case;
  std::vector<double> phiw;  // per layer, bottom first (one cell each)
};
const ColumnCase kColumnCases[] = {
    {"permafrost 2", "a_permafrost_uniform_20", {0.30, 0.05}},
    {"permafrost 4", "a_permafrost_uniform_20", {0.30, 0.05, 0.30, 0.05}},
    {"permafrost 10",
     "a_permafrost_uniform_20",
     {0.30, 0.05, 0.30, 0.05, 0.30, 0.05, 0.30, 0.05, 0.30, 0.05}},
    {"shaley 2", "b_shaley_uniform_20_t", {0.32, 0.12}},
    {"shaley 4", "b_shaley_uniform_20_t", {0.32, 0.12, 0.32, 0.12}},
    {"shaley 10",
     "b_shaley_uniform_20_t",
     {0.32, 0.12, 0.32, 0.12, 0.32, 0.12, 0.32, 0.12, 0.32, 0.12}},
};

// --verify on a two-layer column of each rock: the error it gives the run's
// 1000/Q is the error against the exact modulus within a factor of 2 (or
// 2e-4), and its extrapolated modulus is closer to the exact one.
TEST(GradedColumns, VerifyEstimatesTheError) {
  const auto dir = std::filesystem::temp_directory_path() / "rocklab_test_verify";
  rp_test::PlateSolver solver;
  rp_test::PlateSample p;
  p.deck_case = "c_permafrost_map_30";
  p.nx = 1;
  p.ny = 2;
  p.h = 0.1;
  const std::vector<double> phi = {0.30, 0.05};
  p.phiw = [&](int, int k) { return phi[static_cast<std::size_t>(k - 1)]; };
  for (double f : {1.0, 100.0, 1e4, 1e6}) {
    SCOPED_TRACE(f);
    const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
    std::vector<rp_test::ColumnLayer> layers;
    for (int k = 1; k <= 2; ++k) layers.push_back(rp_test::column_layer(mc, 1, k, p.h));
    const cplx exact = rp_test::exact_column_modulus(layers, rp::case_omega(solver.system().deck));
    const cplx got = graded_run({{phi[0]}, {phi[1]}}, p.h, f, rp::GradingRule{}, dir, true);
    const auto v = nlohmann::json::parse(rp_test::read_file(
        (dir / "summary.json").string()))["resolution"]["verified"]["estimates"]["plate"];
    const double q_exact = exact.imag() / exact.real();
    const double err = std::fabs((got.imag() / got.real()) / q_exact - 1.0);
    const double said = v["inv_q_1000_error"].get<double>();
    EXPECT_LE(err, 2.0 * said + 2e-4) << said;
    EXPECT_LE(said, 2.0 * err + 2e-4) << err;
    const cplx ext(v["extrapolated_modulus"][0].get<double>(),
                   v["extrapolated_modulus"][1].get<double>());
    EXPECT_LE(std::fabs((ext.imag() / ext.real()) / q_exact - 1.0), err + 1e-6);
  }
  std::filesystem::remove_all(dir);
}

// Graded runs of columns of 2, 4 and 10 layers of both rocks equal the exact
// one-dimensional modulus within 1 % in 1000/Q and 1e-4 in Re M at every
// decade from 1e-3 to 1e8 Hz (measured with the default rule: 7.4e-3 and
// 6e-5 at worst, the shaley 10-layer column at 100 Hz), and uniform grids of
// the same columns do not above the relaxation (the reason for grading).
TEST(GradedColumns, EqualTheExactSolutionAcrossTheBand) {
  rp_test::PlateSolver solver;
  for (const ColumnCase& c : kColumnCases) {
    SCOPED_TRACE(c.rock);
    rp_test::PlateSample p;
    p.deck_case = c.deck_case;
    p.nx = 1;
    p.ny = static_cast<int>(c.phiw.size());
    p.h = 0.2 / p.ny;
    p.phiw = [&](int, int k) { return c.phiw[static_cast<std::size_t>(k - 1)]; };
    double worst_uniform = 0.0;
    for (double f = 1e-3; f < 2e8; f *= 10) {
      SCOPED_TRACE(f);
      const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
      const rp::InputDeck& d = solver.system().deck;
      const double omega = rp::case_omega(d);
      std::vector<rp_test::ColumnLayer> layers;
      for (int k = 1; k <= p.ny; ++k) layers.push_back(rp_test::column_layer(mc, 1, k, p.h));
      const cplx exact = rp_test::exact_column_modulus(layers, omega);
      rp::CellArray delta(d.nx, d.ny), delta_long(d.nx, d.ny);
      rp::cell_diffusion_lengths(d.nx, d.ny, omega, mc, delta, delta_long);
      const rp::GradingRule rule;
      const GradedSolve s =
          solve_graded(d, mc, rp::graded_grid(d.nx, d.ny, d.h, mc, delta, delta_long, rule), omega);
      const double q = (s.modulus.imag() / s.modulus.real()) / (exact.imag() / exact.real()) - 1;
      EXPECT_LT(std::fabs(q), 0.01);
      EXPECT_LT(std::fabs(q), rp::graded_error_bound(rule));
      EXPECT_NEAR(s.modulus.real() / exact.real(), 1.0, 1e-4);
      // The same column on its uniform grid of one cell per layer.
      const rp::GradedGrid uniform =
          rp::graded_grid(d.nx, d.ny, d.h, mc, delta, delta_long,
                          rp::GradingRule{0.0, 0.0});  // no first piece: no line refined
      ASSERT_EQ(uniform.sub_ny(), p.ny);
      const GradedSolve u = solve_graded(d, mc, uniform, omega);
      worst_uniform = std::max(
          worst_uniform,
          std::fabs((u.modulus.imag() / u.modulus.real()) / (exact.imag() / exact.real()) - 1));
    }
    EXPECT_GT(worst_uniform, 0.5);
  }
}

}  // namespace

namespace {

// A grading limited to fewer cells than it needs is coarsened until it fits
// (or can grow no more), and says so; one within its limit is the rule's own.
TEST(GradedGridWithin, CoarsenedToTheCellsAllowed) {
  rp_test::PlateSample p;
  p.deck_case = "c_permafrost_map_30";
  p.nx = p.ny = 4;
  p.phiw = [](int j, int k) { return (j + k) % 2 ? 0.05 : 0.30; };  // (1, 1) water-rich
  rp_test::PlateSolver solver;
  const double f = 1e5;
  const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
  const rp::InputDeck& d = solver.system().deck;
  rp::CellArray delta(d.nx, d.ny), delta_long(d.nx, d.ny);
  rp::cell_diffusion_lengths(d.nx, d.ny, rp::case_omega(d), mc, delta, delta_long);
  rp::GradingRule own;
  const rp::GradedGrid full = rp::graded_grid(d.nx, d.ny, d.h, mc, delta, delta_long, own);
  const double cells = static_cast<double>(full.sub_nx()) * full.sub_ny();
  struct Case {
    double limit;
    bool coarsened;
  };
  for (const Case& c :
       {Case{0.0, false}, Case{cells, false}, Case{cells / 4, true}, Case{1.0, true}}) {
    SCOPED_TRACE(c.limit);
    rp::GradingRule rule;
    rp::GradedGrid g;
    EXPECT_EQ(rp::graded_grid_within(d.nx, d.ny, d.h, mc, delta, delta_long, rule, c.limit, g),
              c.coarsened);
    const double got = static_cast<double>(g.sub_nx()) * g.sub_ny();
    if (!c.coarsened) {
      EXPECT_EQ(got, cells);
      EXPECT_EQ(rule.ratio, own.ratio);
    } else {
      EXPECT_GT(rule.ratio, own.ratio);
      EXPECT_LT(got, cells);
      // within the limit, or at the coarsest grading there is
      EXPECT_TRUE(got <= c.limit || (rule.ratio == 2.0 && rule.corner_fraction == 0.5));
    }
  }
}

}  // namespace

namespace {

// Causality on graded grids: Re M(f) - Re M(f0) from Im M by the
// Kramers-Kronig relation (support/forms.hpp: in x = ln w, the
// singularity subtracted, the trapezoid rule) on a 2 x 2 patchy sample. The
// grid changes with the frequency, so the relation holds to the grading's
// error, not to rounding.
using rp_test::kk_integral;

TEST(GradedRuns, KramersKronigRelatesDispersionToAttenuation) {
  rp_test::PlateSample p;
  p.deck_case = "c_permafrost_map_30";
  p.nx = p.ny = 2;
  p.h = 0.01;
  p.phiw = [](int j, int k) { return j == 2 && k == 2 ? 0.05 : 0.30; };
  rp_test::PlateSolver solver;
  auto graded = [&](double f) {
    const rp::MaterialCoefficients& mc = solver.coefficients(p, f);
    const rp::InputDeck& d = solver.system().deck;
    const double omega = rp::case_omega(d);
    rp::CellArray delta(d.nx, d.ny), delta_long(d.nx, d.ny);
    rp::cell_diffusion_lengths(d.nx, d.ny, omega, mc, delta, delta_long);
    const rp::GradingRule rule;
    return solve_graded(d, mc, rp::graded_grid(d.nx, d.ny, d.h, mc, delta, delta_long, rule), omega)
        .modulus;
  };
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<double> x, g;
  const int per_decade = 4;
  for (int i = 0; i <= 12 * per_decade; ++i) {
    const double f = 1e-5 * std::pow(10.0, static_cast<double>(i) / per_decade);
    x.push_back(std::log(kTwoPi * f));
    g.push_back(graded(f).imag());
  }
  std::vector<double> re, kk;
  for (int i = 0; i < 6 * per_decade; ++i) {
    const double ft = 1e-2 * std::pow(10.0, (i + 0.5) / per_decade);
    const cplx m = graded(ft);
    re.push_back(m.real());
    kk.push_back(-(2.0 / M_PI) * kk_integral(x, g, kTwoPi * ft, m.imag()));
  }
  double span = 0, err = 0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    span = std::max(span, std::fabs(re[i] - re[0]));
    err = std::max(err, std::fabs((re[i] - re[0]) - (kk[i] - kk[0])));
  }
  std::printf("graded 2 x 2: dispersion %.6g Pa, Kramers-Kronig error %.3g of it\n", span,
              err / span);
  EXPECT_GT(span, 1e6);
  EXPECT_LE(err, 1e-2 * span);
}

}  // namespace
