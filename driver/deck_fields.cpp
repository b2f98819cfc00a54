/*
 * Writes the run and layer field tables out as JSON, turning the enumerators into fixed names and
 * keeping the table order.
 */
#include "driver/deck_fields.hpp"

#include <nlohmann/json.hpp>

namespace rp {

namespace {

const char* form_name(DeckForm f) {
  // There is no default case, so a compiler can warn when a new enumerator has no name here.
  switch (f) {
    case DeckForm::free_real: return "free_real";
    case DeckForm::free_int: return "free_int";
    case DeckForm::i5: return "i5";
    case DeckForm::g20_10: return "g20.10";
  }
  return "";
}

const char* used_by_name(UsedBy u) {
  switch (u) {
    case UsedBy::both: return "both";
    case UsedBy::permafrost: return "permafrost";
    case UsedBy::shaley_sand: return "shaley_sand";
  }
  return "";
}

template <std::size_t N>
nlohmann::ordered_json fields(const std::array<DeckField, N>& table) {
  auto list = nlohmann::ordered_json::array();
  for (const DeckField& f : table) {
    nlohmann::ordered_json j;
    j["name"] = f.name;
    j["form"] = form_name(f.form);
    j["unit"] = f.unit;
    j["label"] = f.label;
    // lo > hi, as in the defaults 1 and 0, means no range and gives null; freq gives the pair 1e-6
    // and 1e9.
    j["plausible"] =
        f.lo > f.hi ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json::array({f.lo, f.hi});
    j["used_by"] = used_by_name(f.used_by);
    list.push_back(j);
  }
  return list;
}

}  // namespace

std::string deck_fields_json() {
  nlohmann::ordered_json j;
  j["schema_version"] = 1;
  j["run_fields"] = fields(kRunFields);
  j["layer_fields"] = fields(kLayerFields);
  return j.dump(1) + "\n";
}

}  // namespace rp
