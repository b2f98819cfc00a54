/*
 * Turns what is known about a run into one JSON text, writes a text to disk by way of a temporary
 * file, and computes SHA-256 digests. summary_json fills each block whose progress flag and
 * pointers are set and puts null in place of most others, so a run that stopped early still gives
 * a document of nearly the same shape. The small converters above it each turn one result
 * structure into a JSON value. Keys appear in the order they are first assigned, because the json
 * type is the ordered one. Non-finite numbers are dealt with once, on the finished tree, so the
 * converters need not test for them.
 */
#include "driver/summary.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/stop.hpp"
#include "driver/deck_fields.hpp"
#include "driver/deck_json.hpp"
#include "driver/options.hpp"

namespace rp {

namespace {

using json = nlohmann::ordered_json;

// JSON has no complex type, so a complex value becomes [real, imaginary]: 3 - 4i is written as
// [3.0, -4.0].
json complex_pair(cplx z) { return json::array({z.real(), z.imag()}); }

json estimate(const Estimate& e) {
  return {{"modulus", complex_pair(e.modulus)},
          {"velocity", e.vp_fe},
          {"q", e.q_fe},
          {"inv_q_1000", e.atten_fe}};
}

// The cell (j, k) is only a label here; the caller must pass the cell whose waves w holds.
json plane_waves(const PlaneWaveResults& w, int j, int k) {
  return {{"cell", json::array({j, k})},
          {"vp1", w.vp1},
          {"vp2", w.vp2},
          {"vp3", w.vp3},
          {"vs1", w.vs1},
          {"vs2", w.vs2},
          {"inv_q_1000_p1", w.inv_qp1},
          {"inv_q_1000_p2", w.inv_qp2},
          {"inv_q_1000_p3", w.inv_qp3},
          {"inv_q_1000_s1", w.inv_qs1},
          {"inv_q_1000_s2", w.inv_qs2}};
}

// The estimate e of the case: those from mstar3 are derived as the others are.
Estimate estimate_of(const CaseResults& r, EstimateKind e) {
  // Three kinds are stored ready made; area_change_solid3 has only its modulus, so it leaves the
  // switch and is derived below.
  switch (e) {
    case EstimateKind::area_change_solid1: return r.up.area1;
    case EstimateKind::cell_averages: return r.up.averages;
    case EstimateKind::plate: return r.up.plate;
    case EstimateKind::area_change_solid3: break;
  }
  Estimate m;
  // The modulus has to be set before derive_from, whose only other input is the density.
  m.modulus = r.up.mstar3;
  derive_from(r.rob_med, m);
  return m;
}

json deck_values(const InputDeck& d) { return deck_json(d); }

json wave_json(const AngleWave& w) {
  return {{"velocity", w.velocity}, {"q", w.q}, {"inv_q_1000", w.inv_q_1000}};
}

// The stiffness tests: the entries of C their tests give, each test's
// average stress at its unit strain, the checks of C, and the waves at every
// angle where C is complete.
json stiffness_json(const CaseResults& r) {
  const Stiffness& c = r.stiffness;
  json j;
  json tests = json::array();
  for (const PlateTestInfo& t : kPlateTests)
    if (c.has(t.kind)) tests.push_back(t.name);
  j["tests"] = tests;
  j["density"] = r.rob_med;
  // Ties each entry to the test that yields it, so that an entry whose test was not solved gets no
  // key instead of a misleading number.
  struct Entry {
    const char* name;
    PlateTest test;
    cplx value;
  };
  const Entry entries[] = {{"C11", PlateTest::horizontal, c.c11},
                           {"C13", PlateTest::vertical, c.c13},
                           {"C13_horizontal", PlateTest::horizontal, c.c13_horizontal},
                           {"C33", PlateTest::vertical, c.c33},
                           {"C55", PlateTest::shear, c.c55},
                           {"C55_turned", PlateTest::shear_turned, c.c55_turned},
                           {"C15", PlateTest::shear, c.c15},
                           {"C35", PlateTest::shear, c.c35}};
  for (const Entry& e : entries)
    if (c.has(e.test)) j[e.name] = complex_pair(e.value);
  json stress = json::object();
  for (const PlateTestInfo& t : kPlateTests) {
    if (!c.has(t.kind)) continue;
    // The stress array is indexed by the numeric value of the test's kind, not by its position in
    // kPlateTests.
    const AverageStress& a = c.stress[static_cast<int>(t.kind)];
    stress[t.name] = {
        {"s11", complex_pair(a.s11)}, {"s33", complex_pair(a.s33)}, {"s13", complex_pair(a.s13)}};
  }
  j["average_stress"] = stress;
  // |C13 - C13 horizontal| / |C13|: reciprocity; |C55 - C55 turned| / |C55|:
  // how much the shear test depends on the sample's orientation
  if (c.has(PlateTest::vertical) && c.has(PlateTest::horizontal))
    j["c13_mismatch"] = std::abs(c.c13 - c.c13_horizontal) / std::abs(c.c13);
  // A zero denominator gives infinity or NaN in these ratios; null_non_finite later turns that
  // into null and lists its name.
  if (c.has(PlateTest::shear) && c.has(PlateTest::shear_turned))
    j["c55_mismatch"] = std::abs(c.c55 - c.c55_turned) / std::abs(c.c55);
  // How far the sample is from isotropy (its representativeness where its
  // statistics are isotropic): |C11 - C33| / |C33| and |C55 - (C11 - C13)/2| / |C55|,
  // C13 and C55 the means of the two tests of each
  if (c.complete() && c.has(PlateTest::shear_turned)) {
    // The turned shear test is required as well as complete(), since its C55 enters the mean.
    const cplx c13 = (c.c13 + c.c13_horizontal) / 2.0, c55 = (c.c55 + c.c55_turned) / 2.0;
    // The formula with 4 is (C11 - C13)/2 with C11 replaced by the mean of C11 and C33. With C11 =
    // C33 = 10 and C13 = 4 it gives (20 - 8)/4 = 3, the same as (10 - 4)/2, so a C55 of 3 makes
    // the second measure zero.
    j["isotropy"] = {{"c11_c33", std::abs(c.c11 - c.c33) / std::abs(c.c33)},
                     {"c55", std::abs(c55 - (c.c11 + c.c33 - 2.0 * c13) / 4.0) / std::abs(c55)}};
  }
  if (!r.angles.empty()) {
    // Three parallel arrays: index i is the same angle in degrees, qp and qsv.
    json deg = json::array(), qp = json::array(), qsv = json::array();
    for (const AngleWaves& w : r.angles) {
      deg.push_back(w.angle);
      qp.push_back(wave_json(w.qp));
      qsv.push_back(wave_json(w.qsv));
    }
    j["angles"] = {{"degrees", deg}, {"qp", qp}, {"qsv", qsv}};
  }
  return j;
}

// Replaces every non-finite number by null and lists its dotted name.
void null_non_finite(json& j, const std::string& name, json& listed) {
  // Walks the tree depth first and changes it in place. Only floating-point nodes are tested,
  // since integers are always finite.
  if (j.is_number_float()) {
    if (!std::isfinite(j.get<double>())) {
      j = nullptr;
      listed.push_back(name);
    }
  } else if (j.is_object()) {
    // The root has an empty name, so its keys get no leading dot; deeper names read like
    // "estimates.plate.q", and array items add an index counted from zero, as in
    // "plane_waves[0].vp1".
    for (auto& [key, value] : j.items())
      null_non_finite(value, name.empty() ? key : name + "." + key, listed);
  } else if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i)
      null_non_finite(j[i], name + "[" + std::to_string(i) + "]", listed);
  }
}

// An empty digest, as file_sha256 returns for an unreadable file, is written as null.
json input_record(const InputRecord& r) {
  return {{"path", r.path}, {"sha256", r.sha256.empty() ? json(nullptr) : json(r.sha256)}};
}

}  // namespace

std::string summary_json(const SummaryInput& in) {
  const InputDeck* d = in.deck;
  const RunProgress& p = in.progress;
  json j;
  j["schema_version"] = kSummarySchemaVersion;
  j["program"] = in.cfg->name;
  j["version"] = program_version();
  j["test"] = test_name(in.test);
  j["status"] = in.status;
  j["meaning"] = status_meaning(in.status);
  j["message"] = in.message;
  j["deck"] = p.deck_read && d ? deck_values(*d) : json(nullptr);

  // Setting null first fixes the key's place in the output and keeps it there when the block is
  // skipped; a later assignment replaces the value without moving the key.
  j["case"] = nullptr;
  if (p.phiw_ready && d && in.phiw) {
    // Starting from the infinities lets the first cell set both bounds. Cells are numbered from 1
    // in both directions.
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    for (int k = 1; k <= d->ny; ++k)
      for (int jj = 1; jj <= d->nx; ++jj) {
        const double v = (*in.phiw)(jj, k);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
      }
    // The factor is 2 pi, so a frequency of 10 gives an omega of about 62.83.
    j["case"] = {{"phiw", in.cfg->case_phiw},
                 {"freq", d->freq},
                 {"omega", d->freq * 6.283185307179586},
                 {"h", d->h},
                 {"nx", d->nx},
                 {"ny", d->ny},
                 {"width", static_cast<double>(d->nx) * d->h},
                 {"height", static_cast<double>(d->ny) * d->h},
                 {"phiw_field",
                  {{"min", lo}, {"mean", sum / static_cast<double>(d->nx * d->ny)}, {"max", hi}}}};
  }
  const CaseResults* r = in.res;
  j["rob_med"] = p.plane_waves && r ? json(r->rob_med) : json(nullptr);
  j["estimates"] = nullptr;
  if (p.estimates && r) {
    // The estimates the test yields, in the table's order, by the table's names.
    j["estimates"] = json::object();
    for (const EstimateInfo& e : kEstimates)
      if (yields(r->test, e.kind)) j["estimates"][e.name] = estimate(estimate_of(*r, e.kind));
  }
  // Unlike the other blocks this one gets no null placeholder: the key is absent for tests that
  // solve no plate tests.
  if (p.estimates && r && test_info(r->test).plate_tests) j["stiffness"] = stiffness_json(*r);
  j["plane_waves"] = nullptr;
  if (p.plane_waves && r && d) {
    json w = json::array();
    // The middle cell comes first when there is one, and cell (nx, ny) is always last. The halves
    // are integer divisions, so nx = 9 gives j = 4.
    if (r->has_middle) w.push_back(plane_waves(r->pw_middle, d->nx / 2, d->ny / 2));
    w.push_back(plane_waves(r->pw, d->nx, d->ny));
    j["plane_waves"] = w;
  }
  j["resolution"] = nullptr;
  if (p.plane_waves && r) {
    const Resolution& q = r->resolution;
    // cells_per_length is the shortest diffusion length counted in cell sides: 0.5 over a side of
    // 0.1 gives 5. The keys graded_grid, verified and warning are added below only where they
    // apply.
    j["resolution"] = {{"frequency", q.frequency},
                       {"min_diffusion_length", q.min_diffusion_length},
                       {"cell", json::array({q.j, q.k})},
                       {"cell_side", q.cell_side},
                       {"cells_per_length", q.min_diffusion_length / q.cell_side},
                       {"plane_wave_diffusion_length", q.plane_wave_length},
                       {"uniform", q.uniform},
                       {"graded", q.graded},
                       {"estimated_error", q.estimated_error},
                       {"tolerance", q.tolerance},
                       {"resolved", resolved(q)}};
    if (q.graded)
      j["resolution"]["graded_grid"] = {{"cells", json::array({q.grid_nx, q.grid_ny})},
                                        {"smallest_side", q.smallest_piece},
                                        {"ratio", q.grade_ratio},
                                        {"limited", q.grade_limited}};
    if (q.verified) {
      json est = json::object();
      // Only the first n_checks entries of checks are read; each becomes a key under its own name.
      for (int i = 0; i < q.n_checks; ++i) {
        const Resolution::Verified& v = q.checks[i];
        est[v.name] = {
            {"inv_q_1000_error", v.inv_q_error},
            {"modulus_error", v.modulus_error},
            {"extrapolated_modulus", json::array({v.extrapolated_re, v.extrapolated_im})}};
      }
      j["resolution"]["verified"] = {{"cells", json::array({q.verify_nx, q.verify_ny})},
                                     {"estimates", est}};
    }
    if (!resolved(q)) j["resolution"]["warning"] = resolution_warning(q);
  }
  j["solver"] = nullptr;
  // The fill counts start at -1, meaning not known, and a negative count is written as null.
  if (p.assembled)
    j["solver"] = {{"unknowns", in.unknowns},
                   {"stored", in.stored},
                   {"fill_l", in.fill_l >= 0 ? json(in.fill_l) : json(nullptr)},
                   {"fill_u", in.fill_u >= 0 ? json(in.fill_u) : json(nullptr)}};
  // The total is the sum of the stages listed, not a separate measurement, so a new stage must be
  // added to both the list and the sum.
  const StageTimes& t = in.times;
  j["times"] = {{"deck", t.deck},
                {"rock_physics", t.rock_physics},
                {"plane_waves", t.plane_waves},
                {"assembly", t.assembly},
                {"ordering", t.ordering},
                {"factor_solve", t.factor_solve},
                {"post", t.post},
                {"close", t.close},
                {"total", t.deck + t.rock_physics + t.plane_waves + t.assembly + t.ordering +
                              t.factor_solve + t.post + t.close}};
  j["inputs"] = {{"deck", input_record(in.deck_input)},
                 {"map", in.map_read ? input_record(in.map_input) : json(nullptr)}};
  j["warnings"] = in.warnings ? warnings_json(*in.warnings) : json::array();
  // The list stays outside j until the walk is over, because the walk iterates over j's own
  // containers. The dump would print non-finite numbers as null by itself; the walk is what
  // records their names.
  json listed = json::array();
  null_non_finite(j, "", listed);
  j["non_finite"] = listed;
  return j.dump(2) + "\n";
}

void write_file_atomically(const std::string& path, const std::string& text) {
  // The temporary file lies in the target's directory, so the rename stays within one file system,
  // and the process id keeps concurrent runs apart: "out.json" becomes "out.json.partial-1234" in
  // process 1234.
  const std::string tmp = path + ".partial-" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing flushes the buffered bytes, so its result counts too. The call stands before "&& ok"
  // so that the file is closed even after a failed write.
  if (f) ok = std::fclose(f) == 0 && ok;
  // The rename is tried only after a complete write, so a failure leaves an earlier summary at
  // path untouched and removes the partial file.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    output_error("output error: cannot write the summary \"" + path + "\"");
  }
}

// The object owns the context, held as void* so that the header needs no OpenSSL type.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// May be called repeatedly; the digest is that of all the pieces joined in call order.
void Sha256::add(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
// Finishes the digest, so call it once, after the last add.
std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first: the byte 63 gives 63 >> 4 = 3 and 63 & 15 = 15, hence "3f".
    s += digits[md[i] >> 4];
    s += digits[md[i] & 15];
  }
  return s;
}

std::string file_sha256(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  Sha256 h;
  char buf[1 << 16];
  // The last, short block makes read fail although it delivered bytes, hence the gcount test. A
  // file of 100000 bytes gives blocks of 65536 and 34464, then a count of 0 ends the loop.
  while (f.read(buf, sizeof buf) || f.gcount() > 0)
    h.add(std::string_view(buf, static_cast<std::size_t>(f.gcount())));
  // Reaching the end also stops the loop; bad() singles out a real read error, where a digest of
  // part of the file would mislead.
  if (f.bad()) return {};
  return h.hex();
}

}  // namespace rp
