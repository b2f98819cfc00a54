/*
 * Copies the deck, its line numbers and the read warnings into ordered JSON, driven by the field
 * tables so that the keys follow deck order.
 */
#include "driver/deck_json.hpp"

#include "driver/deck_fields.hpp"

namespace rp {

using json = nlohmann::ordered_json;

json deck_json(const InputDeck& d) {
  json j = json::object();
  for (const DeckField& f : kRunFields) {
    // A table row sets one member pointer and leaves the others null, so this test picks the one
    // that may be followed.
    if (f.real)
      j[f.name] = d.*f.real;
    else
      j[f.name] = d.*f.integer;
  }
  json layers = json::array();
  for (int i = 1; i <= d.n_layers; ++i) {
    json l = json::object();
    for (const DeckField& f : kLayerFields) {
      if (f.layer_real)
        l[f.name] = (d.*f.layer_real)(i);
      else
        l[f.name] = (d.*f.layer_int)(i);
    }
    layers.push_back(l);
  }
  j["layers"] = layers;
  return j;
}

json deck_lines_json(const DeckLines& lines, int n_layers) {
  json j = json::object();
  // The lines carry no names of their own: index f means the same field in both arrays.
  for (std::size_t f = 0; f < kRunFields.size(); ++f) j[kRunFields[f].name] = lines.run[f];
  json layers = json::array();
  // lines.layer holds kMaxLayers entries, so a larger n_layers is cut to that.
  for (int i = 1; i <= n_layers && i <= kMaxLayers; ++i) {
    json l = json::object();
    for (std::size_t f = 0; f < kLayerFields.size(); ++f)
      l[kLayerFields[f].name] = lines.layer[static_cast<std::size_t>(i - 1)][f];
    layers.push_back(l);
  }
  j["layers"] = layers;
  return j;
}

json warnings_json(const std::vector<ReadWarning>& warnings) {
  json a = json::array();
  for (const ReadWarning& w : warnings)
    a.push_back({{"file", w.file}, {"line", w.line}, {"field", w.field}, {"text", w.text}});
  return a;
}

}  // namespace rp
