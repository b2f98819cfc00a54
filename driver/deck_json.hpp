// The deck values, the lines they were read from and the warnings of a run's
// inputs as JSON, for the summary and the check-only mode.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "core/deck.hpp"
#include "core/readers.hpp"
#include "driver/input.hpp"

namespace rp {

// The run values by name, and "layers": one object of the twenty layer values
// per layer read.
nlohmann::ordered_json deck_json(const InputDeck& d);

// The same layout with the line of each value in the deck.
nlohmann::ordered_json deck_lines_json(const DeckLines& lines, int n_layers);

// One object per warning: file, line, field, text.
nlohmann::ordered_json warnings_json(const std::vector<ReadWarning>& warnings);

}  // namespace rp
