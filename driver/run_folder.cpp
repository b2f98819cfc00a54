#include "driver/run_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/stop.hpp"
#include "driver/journal.hpp"

namespace rp {

namespace fs = std::filesystem;

namespace {

std::string shown_dir(const std::string& dir) {
  std::error_code ec;
  const fs::path abs = fs::absolute(dir, ec);
  if (ec) return dir;
  fs::path p = abs.lexically_normal();
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.string();
}

}  // namespace

std::string in_folder(const std::string& dir, const std::string& name) {
  return dir == "." ? name : (fs::path(dir) / name).string();
}

RunFolder::~RunFolder() { release(); }

int lock_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    output_error("output error: cannot open the run folder " + shown_dir(dir) + ": " +
                 std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      output_error("output error: the run folder " + shown_dir(dir) +
                   " is in use by another run; wait for it to end or run in another folder");
    output_error("output error: cannot lock the run folder " + shown_dir(dir) + ": " +
                 std::strerror(err));
  }
  return fd;
}

void RunFolder::acquire(const std::string& dir) {
  release();
  dir_ = dir;
  journal_written_ = false;
  fd_ = lock_folder(dir);
  partial_ = (fs::path(dir) / kPartial).string();
  // A run killed during its final moves: its moves are completed first.
  try {
    complete_moves(dir_, partial_);
  } catch (const Stop& s) {
    release();
    output_error("output error: cannot complete the final moves of an earlier run in " +
                 shown_dir(dir) + ": " + s.message.substr(s.message.find(':') + 2));
  }
  std::error_code ec;
  fs::remove_all(partial_, ec);
  if (!ec) fs::create_directory(partial_, ec);
  if (ec)
    output_error("output error: cannot create the temporary folder " + shown_dir(partial_) + ": " +
                 ec.message());
}

std::string RunFolder::temp_path(const std::string& name) const {
  return (fs::path(partial_) / name).string();
}

void RunFolder::commit(const std::vector<std::string>& names) {
  std::error_code ec;
  // A directory at a result name would stop the moves half-way: refuse
  // before anything is moved.
  for (const auto& name : names) {
    const fs::path to = fs::path(dir_) / name;
    if (fs::is_directory(fs::symlink_status(to, ec)))
      output_error("output error: cannot move \"" + name + "\" into " + shown_dir(dir_) +
                   ": a directory has that name");
  }
  // The moves are listed before the first one is made; from then on the
  // run's outputs are the folder's, whatever ends the process.
  write_moves_journal(partial_, names);
  journal_written_ = true;
  complete_moves(dir_, partial_);
  journal_written_ = false;
}

void RunFolder::discard() {
  if (partial_.empty() || journal_written_) return;
  std::error_code ec;
  fs::remove_all(partial_, ec);
}

void RunFolder::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
  }
}

}  // namespace rp
