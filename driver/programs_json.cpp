/*
 * Gathers the tables compiled into the programs into one JSON object and returns it as text. Each
 * section is a local array, filled in its table's order and then copied into the root. The tests
 * are cross-referenced by name to the estimates they yield and the stiffness tests they run.
 */
#include "driver/programs_json.hpp"

#include <nlohmann/json.hpp>

#include "core/deck.hpp"
#include "core/readers.hpp"
#include "core/stop.hpp"
#include "driver/run_driver.hpp"
#include "fem/stiffness.hpp"
#include "fem/test_kinds.hpp"

namespace rp {

std::string programs_json() {
  // An ordered_json keeps keys in the order they are inserted, where the default json type sorts
  // them, so moving an assignment changes the text.
  nlohmann::ordered_json j;
  j["schema_version"] = 1;
  auto programs = nlohmann::ordered_json::array();
  for (const ProgramConfig& p : kPrograms) {
    nlohmann::ordered_json e;
    e["name"] = p.name;
    e["case_phiw"] = p.case_phiw;
    e["map_file"] = map_file_name(p.map_reader);
    e["map_layout"] = map_layout_name(p.map_reader);
    programs.push_back(e);
  }
  j["programs"] = programs;
  auto statuses = nlohmann::ordered_json::array();
  for (const StatusInfo* s = status_table_begin(); s != status_table_end(); ++s) {
    nlohmann::ordered_json e;
    e["status"] = s->status;
    e["name"] = s->name;
    e["meaning"] = s->meaning;
    e["exit_code"] = exit_code(s->status);
    statuses.push_back(e);
  }
  j["statuses"] = statuses;
  // The estimates, in the order the run writes them, and the tests with what each yields.
  auto estimates = nlohmann::ordered_json::array();
  // Each braced pair starts with a string, so the library makes an object of the list, not an
  // array of arrays.
  for (const EstimateInfo& e : kEstimates)
    estimates.push_back({{"name", e.name}, {"label", e.label}, {"rock_modulus", e.rock_modulus}});
  j["estimates"] = estimates;
  auto tests = nlohmann::ordered_json::array();
  for (const TestInfo& t : kTests) {
    nlohmann::ordered_json e;
    e["name"] = t.name;
    e["title"] = t.title;
    e["load"] = t.load;
    e["help"] = t.help;
    e["program_default"] = t.kind == kDefaultTest;
    e["top_shares_uy"] = t.top_shares_uy;
    e["top_load"] = {{"u1y", t.top_load.u1y}, {"u3y", t.top_load.u3y}};
    e["grade_top"] = t.grade_top;
    auto yielded = nlohmann::ordered_json::array();
    for (const EstimateInfo& x : kEstimates)
      if (yields(t.kind, x.kind)) yielded.push_back(x.name);
    e["estimates"] = yielded;
    // A test without estimates gets null here and its error_check field is not looked up.
    if (t.estimates)
      e["error_check"] = estimate_info(t.error_check).name;
    else
      e["error_check"] = nullptr;
    e["rollers"] = t.rollers;
    auto plates = nlohmann::ordered_json::array();
    // The mask is expanded in the order of kPlateTests; a mask of zero leaves an empty array, not
    // null.
    for (const PlateTestInfo& p : kPlateTests)
      if (t.plate_tests & plate_bit(p.kind)) plates.push_back(p.name);
    e["plate_tests"] = plates;
    tests.push_back(e);
  }
  j["tests"] = tests;
  // Integer deck values the reader refuses outside these ranges (null: no bound), the most
  // blank lines before a free-format value and the longest line of an input.
  nlohmann::ordered_json limits;
  // Two numbers in braces become an array, lowest then highest value, both allowed.
  limits["nx"] = {1, kMaxCellsASide};
  limits["ny"] = {1, kMaxCellsASide};
  limits["key_model"] = {0, 1};
  limits["model"] = {0, 1};
  limits["n_layers"] = {1, kMaxLayers};
  limits["max_blank_lines"] = LineReader::kMaxBlankLines;
  limits["max_line"] = LineReader::kMaxLine;
  j["deck_limits"] = limits;
  // One space of indentation and a final newline are part of the text. dump throws on strings that
  // are not valid UTF-8, which binds the tables' names and help.
  return j.dump(1) + "\n";
}

}  // namespace rp
