/*
 * Looks through a finished case for the first result that is NaN or infinite and returns a
 * sentence naming it, or nothing when there is none. The checks run in a fixed order through one
 * FirstBad, which keeps the first failure and ignores later ones, so the order decides which value
 * is reported. Scalars and plane waves come first, then the strain and stress maps, the estimates
 * or stiffness results of the test, and the pressure maps last.
 */
#include <cmath>

#include "driver/case_results.hpp"

namespace rp {

namespace {

// Collects the first failing value; later checks are skipped once one failed.
class FirstBad {
 public:
  bool found() const { return what_.has_value(); }
  // Call it last and once: moving from an optional leaves it engaged, so found() would still be
  // true afterwards with the text gone.
  std::optional<std::string> take() { return std::move(what_); }

  // The name is built only for the value that fails.
  template <class Name>
  void value(double x, Name&& name) {
    // found() is tested first so that a later failure cannot overwrite the message. name is called
    // before this function returns, so callers' lambdas may capture locals by reference.
    if (!found() && !std::isfinite(x)) what_ = std::string(name()) + " is " + shown(x);
  }
  template <class Name>
  void complex(cplx z, Name&& name) {
    // When both parts are bad the real one is reported.
    value(z.real(), [&] { return "Re " + std::string(name()); });
    value(z.imag(), [&] { return "Im " + std::string(name()); });
  }
  // A quality factor: infinite is a lossless wave, only NaN fails.
  template <class Name>
  void quality(double q, Name&& name) {
    if (!found() && std::isnan(q)) what_ = std::string(name()) + " is NaN";
  }

 private:
  // Expects a value that is not finite; a finite one would come out as an infinity.
  static std::string shown(double x) {
    return std::isnan(x) ? "NaN" : x < 0 ? "-Infinity" : "Infinity";
  }
  std::optional<std::string> what_;
};

std::string cell(int j, int k) {
  return "cell (" + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// The caller's text for the cell ends each name, so the same checks serve whichever cell's waves
// are passed.
void plane_waves(FirstBad& b, const PlaneWaveResults& w, const std::string& where) {
  const std::string p = "plane-wave ";
  b.value(w.vp1, [&] { return p + "vp1 of " + where; });
  b.value(w.inv_qp1, [&] { return p + "1000/qp1 of " + where; });
  b.value(w.vp2, [&] { return p + "vp2 of " + where; });
  b.value(w.inv_qp2, [&] { return p + "1000/qp2 of " + where; });
  b.value(w.vp3, [&] { return p + "vp3 of " + where; });
  b.value(w.inv_qp3, [&] { return p + "1000/qp3 of " + where; });
  b.value(w.vs1, [&] { return p + "vs1 of " + where; });
  b.value(w.inv_qs1, [&] { return p + "1000/qs1 of " + where; });
  b.value(w.vs2, [&] { return p + "vs2 of " + where; });
  b.value(w.inv_qs2, [&] { return p + "1000/qs2 of " + where; });
}

// Q goes through quality() and 1000/Q through value(): a lossless estimate, with 1000/Q = 0 and Q
// infinite, passes both.
void estimate(FirstBad& b, const Estimate& e, const std::string& name, const char* modulus) {
  b.value(e.vp_fe, [&] { return "velocity of the " + name; });
  b.value(e.atten_fe, [&] { return "1000/Q of the " + name; });
  b.quality(e.q_fe, [&] { return "Q of the " + name; });
  b.complex(e.modulus, [&] { return std::string(modulus) + " of the " + name; });
}

// The stiffness tests' entries of C (of the tests run) and their waves.
void stiffness(FirstBad& b, const CaseResults& r) {
  const Stiffness& c = r.stiffness;
  for (const PlateTestInfo& t : kPlateTests) {
    // Entries of tests that were not run are passed over, so whatever they hold cannot fail the
    // run.
    if (!c.has(t.kind)) continue;
    const AverageStress& a = c.stress[static_cast<int>(t.kind)];
    const std::string test = std::string(t.name) + " stiffness test";
    b.complex(a.s11, [&] { return "average stress s11 of the " + test; });
    b.complex(a.s33, [&] { return "average stress s33 of the " + test; });
    b.complex(a.s13, [&] { return "average stress s13 of the " + test; });
  }
  // The suffix is built for every angle, failing or not; only the full name waits for a failure.
  // An empty list of angles adds no check.
  for (const AngleWaves& w : r.angles) {
    const std::string at = " at " + std::to_string(w.angle) + " degrees";
    b.value(w.qp.velocity, [&] { return "qP velocity" + at; });
    b.value(w.qp.inv_q_1000, [&] { return "qP 1000/Q" + at; });
    b.value(w.qsv.velocity, [&] { return "qSV velocity" + at; });
    b.value(w.qsv.inv_q_1000, [&] { return "qSV 1000/Q" + at; });
  }
}

}  // namespace

std::optional<std::string> first_non_finite(const InputDeck& d, const CaseResults& r) {
  FirstBad b;
  b.value(r.rob_med, [&] { return "average density rob_med"; });
  // The middle waves are set only on grids of at least 2 x 2 cells, where the halved indices are
  // valid: 5 x 4 cells give cell (2, 2).
  if (r.has_middle)
    plane_waves(b, r.pw_middle,
                "cell (" + std::to_string(d.nx / 2) + ", " + std::to_string(d.ny / 2) + ")");
  b.value(r.pw.vp1, [&] { return "plane-wave vp1 of " + cell(d.nx, d.ny) + " (vp_anal.phiw)"; });
  b.value(r.pw.inv_qp1, [&] {
    return "plane-wave 1000/qp1 of " + cell(d.nx, d.ny) + " (1000_over_q_anal.phiw)";
  });
  // The stiffness tests report none of the load tests' estimates.
  const bool plates = test_info(r.test).plate_tests != 0;
  if (!plates) estimate(b, r.up.area1, "estimate from the area change of solid 1", "modulus mstar");
  // Both loops also end at the first failure. The result would be the same without that, but the
  // rest of the grid would be walked for nothing.
  for (int k = 1; k <= d.ny && !b.found(); ++k)
    for (int j = 1; j <= d.nx && !b.found(); ++j) {
      b.complex(r.strain1(j, k),
                [&] { return "strain of solid 1 at " + cell(j, k) + " (strain1 maps)"; });
      b.complex(r.strain3(j, k),
                [&] { return "strain of solid 3 at " + cell(j, k) + " (strain3 maps)"; });
      b.complex(r.stress(j, k), [&] { return "stress at " + cell(j, k) + " (stress maps)"; });
    }
  // The two branches exclude each other: a stiffness run is judged by its stresses and angle
  // waves, a load test by its moduli, velocities and quality factors.
  if (plates) {
    stiffness(b, r);
  } else {
    estimate(b, r.up.averages, "estimate from the cell averages", "modulus c33");
    if (yields(r.test, EstimateKind::plate))
      estimate(b, r.up.plate, "plate estimate of the bonded test", "modulus M");
    b.complex(r.up.mstar3, [&] {
      return "modulus mstar3 of the estimate from the area change of solid 3 (fort.18)";
    });
    // Only NaN fails here, as an infinite Q stands for no loss.
    b.quality(r.up.q3_fe,
              [&] { return "Q of the estimate from the area change of solid 3 (fort.54)"; });
  }
  for (int k = 1; k <= d.ny && !b.found(); ++k)
    for (int j = 1; j <= d.nx && !b.found(); ++j) {
      // The modulus is tested as one number, so the message does not say which part was bad; an
      // infinite part beside a NaN one shows as Infinity.
      b.value(std::abs(r.pa.pres(j, k)),
              [&] { return "fluid pressure at " + cell(j, k) + " (mod_pressure_p33_ice)"; });
      // Gradients are checked on interior cells only: on 5 x 4 cells, j from 2 to 4 and k from 2
      // to 3, six cells. A grid with fewer than three cells along a side has none.
      if (j >= 2 && j <= d.nx - 1 && k >= 2 && k <= d.ny - 1)
        b.value(r.pa.grad_pres_mod(j, k), [&] {
          return "pressure gradient at " + cell(j, k) + " (mod_grad_pressure_p33_ice)";
        });
    }
  // An empty result lets run_deck end normally; a text makes it stop with kResultNotFinite after
  // the records are written.
  return b.take();
}

}  // namespace rp
