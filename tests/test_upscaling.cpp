// Post-processing of a solved case: volume-change and averages estimates,
// strain/stress and pressure fields (fem/upscaling.hpp), and their report,
// maps, result and auxiliary records (driver/upscaling.hpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/complex_ops.hpp"
#include "driver/upscaling.hpp"
#include "rockphys/fractions.hpp"
#include "support/cases.hpp"
#include "support/compare.hpp"

namespace {

using rp::cplx;
using rp_test::lines_of;
using rp_test::same_number;

// ---- Record parsing ----------------------------------------------------------

bool parse_number(const std::string& tok, double& x) {
  // strtod sets end to the first character it could not read, so the whole token counts as a
  // number only if end reaches its last character. It also reads NaN and infinities, which some
  // records contain.
  char* end = nullptr;
  x = std::strtod(tok.c_str(), &end);
  // The empty test is needed because strtod leaves end at the start of an empty string, which is
  // also its end. "1000/Q" is refused because reading stops at the slash.
  return !tok.empty() && end == tok.c_str() + tok.size();
}

// A free-format record split into its text part (everything before the
// trailing run of numbers, blanks included) and those numbers.
struct Split {
  std::string text;
  std::vector<double> nums;
};

// Cuts the line into blank-separated tokens, then walks back from the last one for as long as
// tokens parse as numbers. " s1, s3   0.75 0.25" gives the two numbers 0.75 and 0.25, while "s1,"
// and "s3" stay in the text.
Split split_record(const std::string& line) {
  // Each token keeps its start offset so that the text part can be cut from the original line with
  // its blanks intact.
  std::vector<std::pair<std::size_t, std::string>> toks;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ') ++i;
    toks.emplace_back(b, line.substr(b, i - b));
  }
  // Going backwards limits the numbers to the trailing run; a number followed by a word stays in
  // the text.
  std::size_t first = toks.size();
  double x;
  while (first > 0 && parse_number(toks[first - 1].second, x)) --first;
  Split s;
  // Without trailing numbers the whole line is text, including blanks at its end. Otherwise the
  // text stops right before the first number, so a change in label spacing shows up in
  // comparisons.
  s.text = first < toks.size() ? line.substr(0, toks[first].first) : line;
  for (std::size_t t = first; t < toks.size(); ++t) {
    parse_number(toks[t].second, x);
    s.nums.push_back(x);
  }
  return s;
}

// Map record "j k value".
struct MapRec {
  int j, k;
  double v;
};

// Turns each line of a captured map into one record, in written order, so callers can find a cell
// by its position. A bad value is reported with its line but still stored, which keeps the later
// positions aligned.
std::vector<MapRec> map_records(const std::string& text) {
  std::vector<MapRec> out;
  for (const auto& l : lines_of(text)) {
    std::istringstream s(l);
    MapRec r{};
    // The value is read as a string first because stream extraction into a double does not accept
    // NaN or inf, while parse_number does.
    std::string v;
    s >> r.j >> r.k >> v;
    EXPECT_TRUE(parse_number(v, r.v)) << l;
    out.push_back(r);
  }
  return out;
}

// ---- Synthetic solved grid -----------------------------------------------------

// The program's numbering with every global number replaced by its image
// under a fixed random permutation of 1..n (identity for seed 0). The
// upscaling must read the solution only through xnod, so its results may not
// depend on which numbers the unknowns carry.
void number_grid(int nx, int ny, rp::XNod& xnod, unsigned seed = 0) {
  // The program's own numbering is built first and only relabelled afterwards, so the sharing of
  // unknowns between cells comes from it.
  rp::global_numbering(nx, ny, xnod);
  if (seed == 0) return;
  const int n = rp::unknowns(nx, ny);
  // One extra element lets the table be indexed directly by the 1-based numbers.
  std::vector<int> image(static_cast<std::size_t>(n) + 1);
  std::iota(image.begin(), image.end(), 0);
  std::mt19937 gen(seed);
  // The shuffle starts at the second element, so 0 stays mapped to 0 and the numbers 1..n are
  // exchanged among themselves.
  std::shuffle(image.begin() + 1, image.end(), gen);
  // Equal numbers get equal images, so unknowns shared by neighbouring cells remain shared.
  for (int e = 1; e <= nx * ny; ++e)
    for (int l = 1; l <= rp::kLocal; ++l) xnod(e, l) = image[static_cast<std::size_t>(xnod(e, l))];
}

// Displacements and fluid field with closed-form strains and divergences:
//   u1x = c1 x + g1 xy,  u1y = a1 y + e1 xy
//   u3x = c3 x + g3 xy,  u3y = a3 y + e3 xy + f3 y^2
//   w_x = p x + q x^2 (vertical edges),  w_y = r y + t y^2 (horizontal edges)
struct Field {
  // Every coefficient has a nonzero imaginary part, so the real and imaginary results are both
  // exercised.
  cplx c1{0.7, -0.2}, g1{3.0, 1.1}, a1{-1.3, 0.4}, e1{2.5, -3.5};
  cplx c3{0.2, 0.9}, g3{-1.5, 2.0}, a3{0.8, -0.6}, e3{-2.0, 1.3}, f3{4.0, 2.2};
  cplx p{0.3, 0.5}, q{-6.0, 2.5}, r{1.1, -0.4}, t{5.0, -1.5};

  cplx u1x(double x, double y) const { return c1 * x + g1 * (x * y); }
  cplx u1y(double x, double y) const { return a1 * y + e1 * (x * y); }
  cplx u3x(double x, double y) const { return c3 * x + g3 * (x * y); }
  cplx u3y(double x, double y) const { return a3 * y + e3 * (x * y) + f3 * (y * y); }
  cplx wx(double x) const { return p * x + q * (x * x); }
  cplx wy(double y) const { return r * y + t * (y * y); }

  // Closed forms for the cell with centre (xc, yc).
  cplx strain1(double xc) const { return a1 + e1 * xc; }
  // The quadratic term is still exact for a cell difference: (y2^2 - y1^2)/h equals y1 + y2, which
  // is twice yc. Expected values can therefore be held to rounding accuracy, with no
  // discretisation error to allow for.
  cplx strain3(double xc, double yc) const { return a3 + e3 * xc + 2.0 * f3 * yc; }
  // Same identity for the edge values. For a cell from x = 0.01 to 0.02 the difference of x^2 over
  // h is 0.0003/0.01 = 0.03, which is 2 * 0.015.
  cplx divw(double xc, double yc) const { return p + r + 2.0 * q * xc + 2.0 * t * yc; }
  // The x derivative of u1x at the centre, c1 + g1*yc, plus the y derivative of u1y, which strain1
  // already supplies.
  cplx div1(double xc, double yc) const { return c1 + g1 * yc + strain1(xc); }
  cplx div3(double xc, double yc) const { return c3 + g3 * yc + strain3(xc, yc); }
};

// A grid whose solution vector is filled from Field instead of being solved for, together with the
// expected cell stress and pressure. Numbering, coefficients and solution belong to one object, so
// the global numbers in xnod match the positions in z.
struct Synth {
  rp::InputDeck deck;
  std::unique_ptr<rp::XNod> xnod = std::make_unique<rp::XNod>();
  std::unique_ptr<rp::MaterialCoefficients> mc = std::make_unique<rp::MaterialCoefficients>();
  std::vector<cplx> z;
  Field f;

  // The default seed permutes the numbering; pass 0 to keep the program's own order.
  Synth(int nx, int ny, double h, unsigned seed = 1) {
    deck.nx = nx;
    deck.ny = ny;
    deck.h = h;
    deck.domain_size = ny * h;
    number_grid(nx, ny, *xnod, seed);
    // Everything starts as NaN, including the unused element 0. An unknown that is read but was
    // never set turns the result into NaN and fails the comparison.
    z.assign(static_cast<std::size_t>(rp::unknowns(nx, ny)) + 1, cplx(NAN, NAN));
    for (int k = 1; k <= ny; ++k)
      for (int j = 1; j <= nx; ++j) {
        // Cells are numbered row by row with j running fastest: for nx = 3, cell (2,2) is number
        // 5.
        const int e = (k - 1) * nx + j;
        // Corners run lower left, lower right, upper right, upper left, with y growing with k. The
        // local numbers below follow this order, so the upper right corner (index 2) carries u1y
        // in local 7 and u3y in local 19.
        const double xs[4] = {(j - 1) * h, j * h, j * h, (j - 1) * h};
        const double ys[4] = {(k - 1) * h, (k - 1) * h, k * h, k * h};
        // Local unknowns 1-4 and 5-8 hold the x and y parts of u1 at the corners, and 13-16 and
        // 17-20 those of u3. Locals 9-12 are the left, right, lower and upper edge values of w.
        for (int l = 0; l < 4; ++l) {
          set(e, 1 + l, f.u1x(xs[l], ys[l]));
          set(e, 5 + l, f.u1y(xs[l], ys[l]));
          set(e, 13 + l, f.u3x(xs[l], ys[l]));
          set(e, 17 + l, f.u3y(xs[l], ys[l]));
        }
        set(e, 9, f.wx((j - 1) * h));
        set(e, 10, f.wx(j * h));
        set(e, 11, f.wy((k - 1) * h));
        set(e, 12, f.wy(k * h));
        // Coefficients that differ from cell to cell.
        mc->mu1(j, k) = 1e9 * (1 + 0.1 * j + 0.05 * k);
        mc->lambda1(j, k) = 2e9 * (1 + 0.03 * j * k);
        mc->d3(j, k) = 5e8 * (1 + 0.2 * k);
        mc->mu13(j, k) = 3e8 * (1 + 0.1 * j);
        // The j and k factors differ, so swapped indices give another pressure: cell (1,2) has
        // 3.0e9 here and cell (2,1) has 2.8e9.
        mc->b1(j, k) = 2e9 * (1 + 0.1 * j + 0.2 * k);
        mc->b2(j, k) = 7e8 * (1 + 0.15 * k);
        mc->m(j, k) = 4e9 * (1 + 0.05 * j * j);
      }
  }
  // Shared unknowns get the same value from every cell they belong to.
  void set(int e, int l, cplx v) { z[static_cast<std::size_t>((*xnod)(e, l))] = v; }
  // The pointer includes the unused element 0, so global number n is found at zp()[n].
  const cplx* zp() const { return z.data(); }

  // Cell centres lie half a step inside the cell: j = 2 with h = 0.01 gives 0.015.
  double xc(int j) const { return (j - 0.5) * deck.h; }
  double yc(int k) const { return (k - 0.5) * deck.h; }
  // Expected stress at the cell centre, built from the closed-form strains and the divergence of w
  // with this cell's own coefficients.
  cplx stress(int j, int k) const {
    const cplx s1 = f.strain1(xc(j)), s3 = f.strain3(xc(j), yc(k));
    return (2 * mc->mu1(j, k) + mc->lambda1(j, k)) * s1 + mc->d3(j, k) * f.divw(xc(j), yc(k)) +
           mc->mu13(j, k) * s3;
  }
  // The leading minus makes the pressure fall where the weighted divergences are positive. Unlike
  // the stress, it uses the full divergences of u1 and u3, not just their y strains.
  cplx pres(int j, int k) const {
    const double x = xc(j), y = yc(k);
    return -(mc->b1(j, k) * f.div1(x, y) + mc->b2(j, k) * f.div3(x, y) +
             mc->m(j, k) * f.divw(x, y));
  }
};

// Call this before anything is written, so that captured() later returns the complete text of each
// channel. A channel added to RunFiles and checked in a test must be listed here too.
void capture(rp::RunFiles& files) {
  for (rp::Out* o :
       {&files.vp_anal, &files.vp_eq, &files.q_eq, &files.q_anal, &files.pres, &files.grad_pres,
        &files.strain1_re, &files.strain1_im, &files.strain3_re, &files.strain3_im,
        &files.stress_re, &files.stress_im, &files.fort54, &files.fort18})
    o->capture();
}

// ---- Maps and estimates on synthetic grids -------------------------------------

struct GridCase {
  int nx, ny;
};

class SyntheticGrid : public ::testing::TestWithParam<GridCase> {};

// Compares three views of one computation: the map text, the arrays and the accumulated sums. The
// first is checked against the closed forms, the second against the first, and the sums against
// totals of the closed forms.
TEST_P(SyntheticGrid, StrainAndStressMapsFollowTheCellFields) {
  const auto [nx, ny] = GetParam();
  Synth s(nx, ny, 0.01);
  rp::RunFiles files;
  capture(files);
  auto strain1 = std::make_unique<rp::CplxCellArray>();
  auto strain3 = std::make_unique<rp::CplxCellArray>();
  auto stress = std::make_unique<rp::CplxCellArray>();
  rp::UpscaleResults u;
  u.av_strain = u.av_stress = cplx(1e30, 1e30);  // must be reset by the loop
  rp::cell_strains_and_stress(s.deck, *s.xnod, s.zp(), *s.mc, *strain1, *strain3, *stress, u);
  rp::write_strain_stress_maps(files, nx, ny, *strain1, *strain3, *stress);

  const auto s1re = map_records(files.strain1_re.captured());
  const auto s1im = map_records(files.strain1_im.captured());
  const auto s3re = map_records(files.strain3_re.captured());
  const auto s3im = map_records(files.strain3_im.captured());
  const auto sgre = map_records(files.stress_re.captured());
  const auto sgim = map_records(files.stress_im.captured());
  const std::size_t n = static_cast<std::size_t>(nx * ny);
  // A fatal check, because the loops below index every map up to record n - 1.
  for (const auto* m : {&s1re, &s1im, &s3re, &s3im, &sgre, &sgim}) ASSERT_EQ(m->size(), n);

  cplx sum1{0, 0}, sums{0, 0};
  for (int k = 1; k <= ny; ++k)
    for (int j = 1; j <= nx; ++j) {
      // Records are written row by row with j fastest. With nx = 3, cell (2,2) is at position 4,
      // counting from zero.
      const std::size_t r = static_cast<std::size_t>((k - 1) * nx + j - 1);
      for (const auto* m : {&s1re, &s1im, &s3re, &s3im, &sgre, &sgim}) {
        EXPECT_EQ((*m)[r].j, j);
        EXPECT_EQ((*m)[r].k, k);
      }
      const cplx e1 = s.f.strain1(s.xc(j)), e3 = s.f.strain3(s.xc(j), s.yc(k));
      const cplx es = s.stress(j, k);
      SCOPED_TRACE(testing::Message() << "cell " << j << "," << k);
      // The tolerance is scaled by the modulus of the complex value, not by the single part,
      // because one part can be small through cancellation while its rounding error follows the
      // larger terms.
      EXPECT_TRUE(same_number(s1re[r].v, e1.real(), 0.0, 1e-12 * std::abs(e1)));
      EXPECT_TRUE(same_number(s1im[r].v, e1.imag(), 0.0, 1e-12 * std::abs(e1)));
      EXPECT_TRUE(same_number(s3re[r].v, e3.real(), 0.0, 1e-12 * std::abs(e3)));
      EXPECT_TRUE(same_number(s3im[r].v, e3.imag(), 0.0, 1e-12 * std::abs(e3)));
      EXPECT_TRUE(same_number(sgre[r].v, es.real(), 0.0, 1e-12 * std::abs(es)));
      EXPECT_TRUE(same_number(sgim[r].v, es.imag(), 0.0, 1e-12 * std::abs(es)));
      // The arrays hold what the maps show.
      EXPECT_EQ((*strain1)(j, k), cplx(s1re[r].v, s1im[r].v));
      // Exact equality requires the map text to carry enough digits to read back the very same
      // double.
      EXPECT_EQ((*strain3)(j, k), cplx(s3re[r].v, s3im[r].v));
      EXPECT_EQ((*stress)(j, k), cplx(sgre[r].v, sgim[r].v));
      sum1 += e1;
      sums += es;
    }
  // Plain sums of the cell values (not yet divided by the area).
  EXPECT_TRUE(same_number(u.av_strain, sum1, 1e-12)) << u.av_strain << " " << sum1;
  EXPECT_TRUE(same_number(u.av_stress, sums, 1e-12)) << u.av_stress << " " << sums;
}

TEST_P(SyntheticGrid, PressureAndInteriorGradientMaps) {
  const auto [nx, ny] = GetParam();
  Synth s(nx, ny, 0.01);
  rp::RunFiles files;
  capture(files);
  auto pa = std::make_unique<rp::PressureArrays>();
  rp::pressure_field(s.deck, *s.xnod, s.zp(), *s.mc, *pa);
  rp::write_pressure_maps(files, nx, ny, *pa);

  const auto pres = map_records(files.pres.captured());
  ASSERT_EQ(pres.size(), static_cast<std::size_t>(nx * ny));
  for (int k = 1; k <= ny; ++k)
    for (int j = 1; j <= nx; ++j) {
      const auto& r = pres[static_cast<std::size_t>((k - 1) * nx + j - 1)];
      EXPECT_EQ(r.j, j);
      EXPECT_EQ(r.k, k);
      // The map shows the modulus of the complex pressure, so the expected value is reduced to its
      // modulus as well.
      EXPECT_TRUE(same_number(r.v, std::abs(s.pres(j, k)), 1e-12)) << j << "," << k;
    }

  // Backward differences of the complex pressure at interior cells only,
  // written with indices shifted by one.
  const auto grad = map_records(files.grad_pres.captured());
  // Clamping each factor matters for 1x1, where (-1) * (-1) would otherwise demand one record. A
  // 2x3 grid gives none and a 4x5 grid gives 2 * 3 = 6.
  const int gx = nx > 2 ? nx - 2 : 0, gy = ny > 2 ? ny - 2 : 0;
  ASSERT_EQ(grad.size(), static_cast<std::size_t>(gx * gy));
  const double h = s.deck.h;
  for (int k = 2; k <= ny - 1; ++k)
    for (int j = 2; j <= nx - 1; ++j) {
      // Position among interior cells only, hence the row length gx: on a 4x5 grid, cell (3,3) is
      // at (3 - 2) * 2 + 1 = 3.
      const auto& r = grad[static_cast<std::size_t>((k - 2) * gx + j - 2)];
      EXPECT_EQ(r.j, j - 1);
      EXPECT_EQ(r.k, k - 1);
      const cplx dx = (s.pres(j, k) - s.pres(j - 1, k)) / h;
      const cplx dy = (s.pres(j, k) - s.pres(j, k - 1)) / h;
      // The differences are taken on the complex pressures and only then reduced to moduli.
      // Differencing the moduli from the pressure map would give another number.
      const double mod = std::hypot(std::abs(dx), std::abs(dy));
      // The tolerance is looser than for the pressure itself because subtracting nearly equal
      // neighbours and dividing by h magnifies the rounding error.
      EXPECT_TRUE(same_number(r.v, mod, 1e-9)) << j << "," << k << ": " << r.v << " vs " << mod;
    }
}

TEST_P(SyntheticGrid, VolumeChangeUsesTopRightVerticesOfTheTopRow) {
  const auto [nx, ny] = GetParam();
  Synth s(nx, ny, 0.01);
  const double h = s.deck.h, top = ny * h;
  // Closed-form sums of h*u(jh, top) over j = 1..nx.
  const double sx = h * (nx * (nx + 1) / 2.0);
  // Along the top row u1y is a1*top + e1*top*x, so the sum needs only the count nx and the sum of
  // the x positions. For nx = 3 and h = 0.01 the latter is 0.06.
  const cplx dv1 = h * (static_cast<double>(nx) * s.f.a1 * top + s.f.e1 * top * sx);
  const cplx dv3 =
      h * (static_cast<double>(nx) * (s.f.a3 * top + s.f.f3 * (top * top)) + s.f.e3 * top * sx);
  const rp::PhaseFractions last{0.6, 0.1, 0.75, 0.25};
  const double rob_med = 2100.0;

  rp::Out con;
  con.capture();
  rp::UpscaleResults u;
  rp::volume_change_estimate(s.deck, *s.xnod, s.zp(), rob_med, last.s1, last.s3, u);
  rp::report_volume_change(con, s.deck.h, u);
  EXPECT_TRUE(same_number(u.deltavol1, dv1, 1e-12)) << u.deltavol1 << " vs " << dv1;
  EXPECT_TRUE(same_number(u.deltavol3, dv3, 1e-12)) << u.deltavol3 << " vs " << dv3;
  EXPECT_TRUE(same_number(u.deltavol, 0.75 * dv1 + 0.25 * dv3, 1e-12));

  // Unit load over the volumetric strain, area nx*h * ny*h.
  const double area = nx * h * (ny * h);
  EXPECT_TRUE(same_number(u.area, area, 1e-14));
  // The area cancels, leaving -1/(a1 + e1*x) with x the mean vertex position. On the 1x1 grid that
  // is -1/(-1.275 + 0.365i), about 0.725 + 0.208i, so the minus sign makes the real part positive
  // here.
  const cplx mstar = -(area * rp::crecip(dv1));
  EXPECT_TRUE(same_number(u.area1.modulus, mstar, 1e-12)) << u.area1.modulus << " vs " << mstar;
  const cplx v = std::sqrt(mstar / rob_med);
  EXPECT_TRUE(same_number(u.area1.q_fe, mstar.real() / mstar.imag(), 1e-12));
  EXPECT_TRUE(same_number(u.area1.atten_fe, 1000.0 * mstar.imag() / mstar.real(), 1e-12));
  // |v|^2 / Re(v) equals 1 / Re(1/v), the phase velocity belonging to a complex velocity v.
  EXPECT_TRUE(same_number(u.area1.vp_fe, std::norm(v) / v.real(), 1e-12));

  const auto recs = lines_of(con.captured());
  const std::vector<std::string> texts = {"  h  ",
                                          "",
                                          " deltavol1= ",
                                          "",
                                          "",
                                          " deltavol3= ",
                                          "",
                                          " s1, s3  ",
                                          "",
                                          "",
                                          " deltavol= ",
                                          " from deltavol1 Velocity(m/s) FE =  ",
                                          " from deltavol1 1000/Q FE        =  ",
                                          " from deltavol1  Q FE            =  ",
                                          " from deltavol1 Re(p33) FE mstar      =  ",
                                          " from deltavol1 Im(p33) FE mstar      =  ",
                                          ""};
  // Must be fatal: the loop and the fixed positions 2, 7 and 15 below rely on all records being
  // there.
  ASSERT_EQ(recs.size(), texts.size()) << con.captured();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(split_record(recs[i]).text, texts[i]);
  // The printed numbers must read back exactly as the stored ones, so no tolerance is given.
  EXPECT_EQ(split_record(recs[2]).nums,
            (std::vector<double>{u.deltavol1.real(), u.deltavol1.imag()}));
  EXPECT_EQ(split_record(recs[7]).nums, (std::vector<double>{0.75, 0.25}));
  EXPECT_EQ(split_record(recs[15]).nums, std::vector<double>{u.area1.modulus.imag()});
}

// Every map, record and report of the upscaling, the same text whatever
// numbers the unknowns carry: the program's own numbering and two permutations.
TEST_P(SyntheticGrid, PermutedNumberingsGiveTheSameResults) {
  // Plain variables: a lambda below uses them (clang 14 cannot capture
  // structured bindings).
  const int nx = GetParam().nx, ny = GetParam().ny;
  // Runs the whole chain under one numbering and returns the console text first, then the eight
  // maps. Each call builds fresh objects, so no state passes from one seed to the next.
  auto outputs = [&](unsigned seed) {
    Synth s(nx, ny, 0.01, seed);
    rp::RunFiles files;
    capture(files);
    rp::Out con;
    con.capture();
    auto strain1 = std::make_unique<rp::CplxCellArray>();
    auto strain3 = std::make_unique<rp::CplxCellArray>();
    auto stress = std::make_unique<rp::CplxCellArray>();
    auto pa = std::make_unique<rp::PressureArrays>();
    rp::UpscaleResults u;
    const rp::PhaseFractions last{0.6, 0.1, 0.75, 0.25};
    rp::volume_change_estimate(s.deck, *s.xnod, s.zp(), 2100.0, last.s1, last.s3, u);
    rp::cell_strains_and_stress(s.deck, *s.xnod, s.zp(), *s.mc, *strain1, *strain3, *stress, u);
    // Has to come after the cell loop, which leaves in u the strain and stress sums this estimate
    // works from.
    rp::averages_estimate(s.deck, 2100.0, u);
    rp::pressure_field(s.deck, *s.xnod, s.zp(), *s.mc, *pa);
    rp::report_volume_change(con, s.deck.h, u);
    rp::write_strain_stress_maps(files, nx, ny, *strain1, *strain3, *stress);
    rp::report_averages(con, u);
    rp::write_pressure_maps(files, nx, ny, *pa);
    std::vector<std::string> texts = {con.captured()};
    for (rp::Out* o : {&files.pres, &files.grad_pres, &files.strain1_re, &files.strain1_im,
                       &files.strain3_re, &files.strain3_im, &files.stress_re, &files.stress_im})
      texts.push_back(o->captured());
    return texts;
  };
  const auto plain = outputs(0);
  // Guards against an empty success: if nothing were captured, all runs would compare equal.
  // Element 1 is the pressure map, which has a record for every cell.
  ASSERT_FALSE(plain[1].empty());
  // The texts must match character for character, so even a last-digit change caused by the
  // numbering is a failure.
  for (unsigned seed : {1u, 7u}) EXPECT_EQ(outputs(seed), plain) << "seed " << seed;
}

// The non-square grids expose swapped nx and ny. Of the five, only 3x3 and 4x5 have interior cells
// and so produce gradient records.
INSTANTIATE_TEST_SUITE_P(Grids, SyntheticGrid,
                         ::testing::Values(GridCase{1, 1}, GridCase{2, 3}, GridCase{3, 2},
                                           GridCase{3, 3}, GridCase{4, 5}),
                         [](const auto& info) {
                           return std::to_string(info.param.nx) + "x" +
                                  std::to_string(info.param.ny);
                         });

// 3x3: the gradient map holds the single interior cell (2,2), as "1 1 value".
TEST(PressureMaps, ThreeByThreeWritesOneGradientRecord) {
  Synth s(3, 3, 0.02);
  rp::RunFiles files;
  capture(files);
  auto pa = std::make_unique<rp::PressureArrays>();
  rp::pressure_field(s.deck, *s.xnod, s.zp(), *s.mc, *pa);
  rp::write_pressure_maps(files, 3, 3, *pa);
  const auto grad = lines_of(files.grad_pres.captured());
  ASSERT_EQ(grad.size(), 1u);
  const Split g = split_record(grad[0]);
  ASSERT_EQ(g.nums.size(), 3u);
  EXPECT_EQ(g.nums[0], 1.0);
  EXPECT_EQ(g.nums[1], 1.0);
  // The array keeps the cell's own indices (2,2), while the written record shows them shifted to 1
  // 1.
  EXPECT_EQ(g.nums[2], pa->grad_pres_mod(2, 2));
  EXPECT_TRUE(same_number(std::abs(pa->pres(2, 2)), std::abs(s.pres(2, 2)), 1e-12));
}

// ---- Derived quantities ----------------------------------------------------------

struct DeriveCase {
  const char* name;
  cplx mod;
  double rob;
  double q, atten;  // expected
};

class DeriveFrom : public ::testing::TestWithParam<DeriveCase> {};

// Only the modulus and the density argument go in. Q is Re/Im and attenuation 1000*Im/Re, so
// 3.0e10 + 3.0e8i gives 100 and 10.
TEST_P(DeriveFrom, QAttenuationAndVelocity) {
  const DeriveCase& c = GetParam();
  rp::Estimate e;
  e.modulus = c.mod;
  rp::derive_from(c.rob, e);
  const double q = e.q_fe, atten = e.atten_fe, vp = e.vp_fe;
  EXPECT_DOUBLE_EQ(q, c.q);
  EXPECT_DOUBLE_EQ(atten, c.atten);
  // EXPECT_DOUBLE_EQ treats 0.0 and -0.0 as equal, so the sign of a zero attenuation needs its own
  // check.
  if (std::isinf(c.q)) {
    EXPECT_EQ(std::signbit(atten), std::signbit(c.atten));
  }
  const cplx v = std::sqrt(c.mod / c.rob);
  EXPECT_TRUE(same_number(vp, std::norm(v) / v.real(), 1e-14)) << vp;
  // The principal square root has a nonnegative real part, so the velocity comes out positive even
  // for the modulus with a negative real part.
  EXPECT_GT(vp, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Moduli, DeriveFrom,
    ::testing::Values(
        DeriveCase{"positive_im", {3.0e10, 3.0e8}, 2000.0, 100.0, 10.0},
        // Nothing takes absolute values: a negative imaginary part gives
        // negative Q and 1000/Q.
        DeriveCase{"negative_im", {3.0e10, -6.0e8}, 2000.0, -50.0, -20.0},
        DeriveCase{"negative_re", {-2.0e9, 4.0e10}, 2500.0, -0.05, -20000.0},
        // A real modulus: Q is infinite and 1000/Q a signed zero.
        DeriveCase{"zero_im", {4.0e9, 0.0}, 1000.0, std::numeric_limits<double>::infinity(), 0.0},
        DeriveCase{"minus_zero_im",
                   {4.0e9, -0.0},
                   1000.0,
                   -std::numeric_limits<double>::infinity(),
                   -0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeriveFrom, RealModulusGivesTheElasticVelocity) {
  rp::Estimate e;
  e.modulus = cplx(3.2e10, 0.0);
  rp::derive_from(2000.0, e);
  // With no imaginary part the formula reduces to the plain root: sqrt(3.2e10 / 2000) =
  // sqrt(1.6e7) = 4000.
  EXPECT_DOUBLE_EQ(e.vp_fe, 4000.0);
}

// A zero area change makes the second estimate non-finite; it is written as such.
TEST(SecondVolumeEstimate, ZeroAreaChangeIsWrittenNonFinite) {
  rp::UpscaleResults u;
  u.area = 0.04;
  u.deltavol3 = cplx(0.0, 0.0);
  rp::second_volume_estimate(u);
  EXPECT_FALSE(std::isfinite(u.mstar3.real()));
  EXPECT_FALSE(std::isfinite(u.q3_fe));
  rp::RunFiles files;
  capture(files);
  rp::auxiliary_records(files, 100.0, u);
  // Searching backwards from position 0 can only match at the very start, so this tests that the
  // record begins with the frequency field and two blanks.
  EXPECT_EQ(files.fort54.captured().rfind(rp::edit_g(100.0, 15, 5) + "  ", 0), 0u);
  EXPECT_NE(files.fort54.captured().find("NaN"), std::string::npos);
  EXPECT_EQ(files.fort18.captured(), " 100 NaN NaN\n");
}

// ---- Reference cases ---------------------------------------------------------------

class ReferenceCase : public ::testing::TestWithParam<std::string> {};

// Fed the reference area changes and average sums, the estimates and their
// console report reproduce the reference.
TEST_P(ReferenceCase, EstimatesAndConsoleReport) {
  const auto ex = rp_test::expected(GetParam());
  const auto& fe = ex["fe"];
  rp::InputDeck deck;
  deck.nx = ex["deck"]["nx"].get<int>();
  deck.ny = ex["deck"]["ny"].get<int>();
  deck.domain_size = rp_test::num(ex["deck"]["domain_size"]);
  deck.h = rp_test::num(ex["h"]);
  const double rob_med = rp_test::num(ex["rob_med"]);
  rp::PhaseFractions last;
  last.s1 = rp_test::num(ex["last_cell_fractions"]["s1"]);
  last.s3 = rp_test::num(ex["last_cell_fractions"]["s3"]);
  const cplx dv1 = rp_test::cnum(fe["deltavol1"]), dv3 = rp_test::cnum(fe["deltavol3"]);

  // Only the corner vertex of the top row moves.
  auto xnod = std::make_unique<rp::XNod>();
  // A permuted numbering is enough here, since only two unknowns are set and both are found
  // through xnod.
  number_grid(deck.nx, deck.ny, *xnod, 3);
  // Starts at zero rather than NaN, because the estimate sums over the whole top row and the other
  // vertices must contribute nothing.
  std::vector<cplx> z(static_cast<std::size_t>(rp::unknowns(deck.nx, deck.ny)) + 1);
  const int corner = deck.nx * deck.ny;
  // The estimate adds up h*u along the top row, so dividing by h here makes it return the
  // reference change: h * (dv1 / h). The last cell's locals 7 and 19 are the y displacements at
  // its top right corner.
  z[static_cast<std::size_t>((*xnod)(corner, 7))] = dv1 / deck.h;
  z[static_cast<std::size_t>((*xnod)(corner, 19))] = dv3 / deck.h;

  rp::Out con;
  con.capture();
  rp::UpscaleResults u;
  rp::volume_change_estimate(deck, *xnod, z.data(), rob_med, last.s1, last.s3, u);
  rp::report_volume_change(con, deck.h, u);
  const double sample = (deck.nx * (deck.h * deck.h)) * deck.ny;
  // The reference holds averages while averages_estimate expects plain sums, so the sample area is
  // multiplied back in.
  u.av_strain = rp_test::cnum(fe["av_strain"]) * sample;
  u.av_stress = rp_test::cnum(fe["av_stress"]) * sample;
  rp::averages_estimate(deck, rob_med, u);
  rp::report_averages(con, u);
  // Needs the area and deltavol3 left in u by volume_change_estimate.
  rp::second_volume_estimate(u);

  EXPECT_TRUE(same_number(u.deltavol, rp_test::cnum(fe["deltavol"]), 1e-12));
  EXPECT_TRUE(same_number(u.area1.modulus, rp_test::cnum(fe["mstar"]), 1e-9)) << u.area1.modulus;
  EXPECT_TRUE(same_number(u.averages.modulus, rp_test::cnum(fe["c33"]), 1e-9))
      << u.averages.modulus;
  EXPECT_TRUE(same_number(u.mstar3, rp_test::cnum(fe["mstar3"]), 1e-9)) << u.mstar3;
  EXPECT_TRUE(same_number(u.q3_fe, rp_test::num(fe["q3_fe"]), 1e-9)) << u.q3_fe;
  const auto& av = fe["averages_estimate"];
  EXPECT_TRUE(same_number(u.averages.vp_fe, rp_test::num(av["vp_fe"]), 1e-9)) << u.averages.vp_fe;
  // 1000/Q of a nearly elastic average is rounding noise below 1e-6.
  const double at = rp_test::num(av["atten_fe"]);
  // For such a small attenuation a relative comparison would only compare noise, so the limit
  // becomes absolute. Q itself is then huge and equally noisy, which is why it is compared through
  // 1000/Q.
  if (std::fabs(at) < 1e-6) {
    EXPECT_NEAR(u.averages.atten_fe, at, 1e-9);
    EXPECT_NEAR(1000.0 / u.averages.q_fe, 1000.0 / rp_test::num(av["q_fe"]), 1e-9);
  } else {
    EXPECT_TRUE(same_number(u.averages.atten_fe, at, 1e-8)) << u.averages.atten_fe;
    EXPECT_TRUE(same_number(u.averages.q_fe, rp_test::num(av["q_fe"]), 1e-8)) << u.averages.q_fe;
  }

  // Console report, from " h " up to the running-time record.
  const auto all = lines_of(
      rp_test::read_file(rp_test::cases_dir() + "/" + GetParam() + "/expected_stdout.txt"));
  // Skips the output that precedes the report. If no such line exists, from reaches the end and
  // the size check below stops the test.
  std::size_t from = 0;
  while (from < all.size() && all[from].rfind("  h ", 0) != 0) ++from;
  ASSERT_GE(all.size(), from + 2);
  ASSERT_EQ(all.back().rfind(" running time=", 0), 0u);
  // The last two lines, the running-time record and the one before it, are left out of the
  // comparison. The size check above keeps this range from being reversed.
  const std::vector<std::string> want(all.begin() + static_cast<long>(from), all.end() - 2);
  const auto got = lines_of(con.captured());
  ASSERT_EQ(got.size(), want.size()) << con.captured();
  const double mstar_mod = std::abs(rp_test::cnum(fe["mstar"]));
  const double c33_mod = std::abs(rp_test::cnum(fe["c33"]));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Split g = split_record(got[i]), w = split_record(want[i]);
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(g.text, w.text);
    ASSERT_EQ(g.nums.size(), w.nums.size());
    if (w.nums.empty()) continue;
    if (w.nums.size() == 2) {  // a complex value, or s1 and s3
      EXPECT_TRUE(same_number(cplx(g.nums[0], g.nums[1]), cplx(w.nums[0], w.nums[1]), 1e-9));
      continue;
    }
    // By default a single number is judged relative to its own size; the cases below replace that
    // scale where the value can be small for reasons of cancellation.
    double scale = std::fabs(w.nums[0]), tol = 1e-9;
    // Real and imaginary parts are printed on separate lines, so each is judged against the
    // modulus of the whole complex number.
    if (w.text.find("(p33)") != std::string::npos) scale = mstar_mod;
    if (w.text.find("(c33)") != std::string::npos) scale = c33_mod;
    // A scale of 1 turns the tolerance into an absolute 1e-9, matching the check on the stored
    // attenuation above.
    if (w.text.find("using averages 1000/Q") != std::string::npos && std::fabs(at) < 1e-6) {
      scale = 1.0;
    }
    if (w.text.find("using averages Q") != std::string::npos && std::fabs(at) < 1e-6) {
      EXPECT_NEAR(1000.0 / g.nums[0], 1000.0 / w.nums[0], 1e-9);
      continue;
    }
    EXPECT_TRUE(same_number(g.nums[0], w.nums[0], 0.0, tol * scale))
        << g.nums[0] << " vs " << w.nums[0];
  }
}

// The per-case and auxiliary records, fed the reference values, are the
// reference files.
TEST_P(ReferenceCase, ResultAndAuxiliaryRecords) {
  const auto ex = rp_test::expected(GetParam());
  const auto& fe = ex["fe"];
  const auto& last = ex["planewave"]["last"];
  // Only the fields that have a reference value are filled in; nothing is computed here, so a
  // mismatch points to the writing of the records.
  rp::PlaneWaveResults pw;
  pw.vp1 = rp_test::num(last["vp1"]);
  pw.inv_qp1 = rp_test::num(last["inv_qp1"]);
  rp::UpscaleResults u;
  u.averages.vp_fe = rp_test::num(fe["averages_estimate"]["vp_fe"]);
  u.averages.atten_fe = rp_test::num(fe["averages_estimate"]["atten_fe"]);
  u.q3_fe = rp_test::num(fe["q3_fe"]);
  u.mstar3 = rp_test::cnum(fe["mstar3"]);

  rp::RunFiles files;
  capture(files);
  rp::write_result_records(files, rp_test::num(ex["case_phiw"]), rp_test::num(ex["deck"]["freq"]),
                           pw, u);
  rp::auxiliary_records(files, rp_test::num(ex["freq_sweep"]), u);

  const std::string dir = rp_test::cases_dir() + "/" + GetParam() + "/expected_files/";
  auto file = [&](const char* name) { return rp_test::read_file(dir + name); };
  // Explicit-format records: exact text.
  EXPECT_EQ(files.vp_eq.captured(), file("vp_eq.phiw"));
  EXPECT_EQ(files.q_eq.captured(), file("1000_over_q_eq.phiw"));
  EXPECT_EQ(files.q_anal.captured(), file("1000_over_q_anal.phiw"));
  EXPECT_EQ(files.fort54.captured(), file("fort.54"));
  // Free-format records: the same numbers.
  using Chan = std::pair<rp::Out*, const char*>;
  // Each file holds a single record. The leading text must match exactly and the numbers must
  // parse to identical doubles, but the digits and the spacing between numbers may differ.
  for (auto [got, name] : {Chan{&files.vp_anal, "vp_anal.phiw"}, Chan{&files.fort18, "fort.18"}}) {
    const auto g = lines_of(got->captured()), w = lines_of(file(name));
    ASSERT_EQ(g.size(), 1u);
    ASSERT_EQ(w.size(), 1u);
    const Split gs = split_record(g[0]), ws = split_record(w[0]);
    EXPECT_EQ(gs.text, ws.text) << name;
    EXPECT_EQ(gs.nums, ws.nums) << name;
  }
}

// The case name serves as both the directory to read from and the test suffix, so it may contain
// only characters that GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(Cases, ReferenceCase, ::testing::ValuesIn(rp_test::complete_cases()),
                         [](const auto& info) { return info.param; });

}  // namespace
