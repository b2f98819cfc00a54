// The facts about the programs that the Python package needs (names, case
// porosities, map files and layouts, statuses, deck limits), as JSON. The
// package's python/rocklab/programs.json is this text, checked by a test.
#pragma once

#include <string>

namespace rp {

std::string programs_json();

}  // namespace rp
