/*
 * Rebuilds the deck text from what the run consumed plus the unread rest of the stream, and writes
 * it to the folder's temporary path.
 */
#include "driver/folder_record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/stop.hpp"

namespace rp {

void write_folder_deck(std::istream& deck, bool deck_is_file, const std::string& read,
                       const RunFolder& folder) {
  std::string text = read;
  if (deck_is_file) {
    // Lines after the deck's last value (notes, say) are part of the deck file.
    deck.clear();
    std::string rest;
    char buf[1 << 16];
    // The last, short read fails but leaves gcount above 0, so its bytes are still kept.
    while (rest.size() <= kMaxDeckRest && (deck.read(buf, sizeof buf) || deck.gcount() > 0))
      rest.append(buf, static_cast<std::size_t>(deck.gcount()));
    if (rest.size() <= kMaxDeckRest && !deck.bad()) text += rest;
  }
  const std::string path = folder.temp_path("deck");
  std::FILE* f = std::fopen(path.c_str(), "w");
  int err = f ? 0 : errno;
  if (f && std::fwrite(text.data(), 1, text.size(), f) != text.size()) err = errno;
  // Closing flushes buffered bytes, so a full disk may show only here; an earlier error is kept.
  if (f && std::fclose(f) != 0 && err == 0) err = errno;
  if (err != 0)
    output_error(std::string("output error: cannot write the run folder's copy of the deck: ") +
                 std::strerror(err));
}

}  // namespace rp
