/*
 * Puts a finished run's outputs in place in a way that a later call can resume.
 * write_moves_journal lists the moves and removals inside the temporary folder, so the outputs
 * must already be there when it runs. complete_moves reads that list back, refuses it unless it is
 * whole, carries it out and then deletes the folder.
 */
#include "driver/journal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/stop.hpp"

namespace rp {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "rocklab moves 1";
constexpr const char* kEnd = "end";

// A plain file name: no folder part, nothing that leaves the folder.
bool plain_name(const std::string& name) {
  // A '\0' is refused because it would cut the name short once passed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string shown(const fs::path& p) {
  std::error_code ec;
  const fs::path a = fs::absolute(p, ec);
  return (ec ? p : a.lexically_normal()).string();
}

}  // namespace

int write_via_rename(const std::string& tmp, const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  int err = f ? 0 : errno;
  if (f && std::fwrite(text.data(), 1, text.size(), f) != text.size()) err = errno;
  // fclose flushes what is still buffered, so a full disk may show up here first; err == 0 keeps
  // an earlier error from being replaced.
  if (f && std::fclose(f) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) std::remove(tmp.c_str());
  return err;
}

void write_moves_journal(const std::string& partial, const std::vector<std::string>& names) {
  std::string text = std::string(kHeader) + "\n";
  std::error_code ec;
  for (const std::string& name : names) {
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // written.
    const bool written = fs::exists(fs::symlink_status(fs::path(partial) / name, ec));
    text += (written ? "move " : "remove ") + name + "\n";
  }
  text += std::string(kEnd) + "\n";
  const fs::path tmp = fs::path(partial) / (std::string(kMovesJournal) + ".tmp");
  const fs::path path = fs::path(partial) / kMovesJournal;
  if (const int err = write_via_rename(tmp.string(), path.string(), text); err != 0) {
    output_error("output error: cannot write the list of the final moves in " + shown(partial) +
                 ": " + std::strerror(err));
  }
}

bool complete_moves(const std::string& dir, const std::string& partial) {
  const fs::path path = fs::path(partial) / kMovesJournal;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::pair<bool, std::string>> entries;  // (move, name)
  std::string line;
  bool header = false, end = false;
  while (std::getline(in, line)) {
    if (!header) {
      if (line != kHeader) return false;
      header = true;
    } else if (line == kEnd) {
      end = true;
      break;
    } else if (line.rfind("move ", 0) == 0 && plain_name(line.substr(5))) {
      entries.emplace_back(true, line.substr(5));
    } else if (line.rfind("remove ", 0) == 0 && plain_name(line.substr(7))) {
      entries.emplace_back(false, line.substr(7));
    } else {
      return false;
    }
  }
  // Nothing has been moved yet, so a list cut off before its last line is refused with both
  // folders unchanged.
  if (!end) return false;
  in.close();

  std::error_code ec;
  for (const auto& [move, name] : entries) {
    const fs::path to = fs::path(dir) / name;
    if (move) {
      const fs::path from = fs::path(partial) / name;
      if (!fs::exists(fs::symlink_status(from, ec))) continue;  // moved already
      // rename replaces a symbolic link at the target name by the file itself.
      fs::rename(from, to, ec);
      if (ec)
        output_error("output error: cannot move \"" + name + "\" into " + shown(dir) + ": " +
                     ec.message() + " (the next run in this folder completes the moves)");
    } else {
      // A symbolic link is removed itself, not its target; a directory of that name is left alone.
      const fs::file_status st = fs::symlink_status(to, ec);
      if (fs::exists(st) && !fs::is_directory(st)) fs::remove(to, ec);
    }
  }
  // This comes last because the list must survive until every entry has been handled.
  fs::remove_all(partial, ec);
  return true;
}

}  // namespace rp
