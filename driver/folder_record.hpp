// The run folder's own copy of the deck a run read (--dir), so that the folder
// describes its run without anything else.
#pragma once

#include <istream>
#include <string>

#include "driver/run_folder.hpp"

namespace rp {

// Writes "deck" into the folder's temporary subfolder: the bytes the run read
// and, when the deck came from a file, the rest of that file (up to
// kMaxDeckRest bytes more; a longer rest is left out). An output error when it
// cannot be written.
void write_folder_deck(std::istream& deck, bool deck_is_file, const std::string& read,
                       const RunFolder& folder);

inline constexpr std::size_t kMaxDeckRest = std::size_t{16} << 20;

}  // namespace rp
