#include "driver/run_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/stop.hpp"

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

RunFolder::~RunFolder() { release(); }

void RunFolder::acquire(const std::string& dir) {
  release();
  dir_ = dir;
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0)
    output_error("output error: cannot open the run folder " + shown_dir(dir) + ": " +
                 std::strerror(errno));
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    release();
    if (err == EWOULDBLOCK)
      output_error("output error: the run folder " + shown_dir(dir) +
                   " is in use by another run; wait for it to end or run in another folder");
    output_error("output error: cannot lock the run folder " + shown_dir(dir) + ": " +
                 std::strerror(err));
  }
  partial_ = (fs::path(dir) / kPartial).string();
  std::error_code ec;
  fs::remove_all(partial_, ec);
  if (!ec) fs::create_directory(partial_, ec);
  if (ec)
    output_error("output error: cannot create the temporary folder " + shown_dir(partial_) +
                 ": " + ec.message());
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
  for (const auto& name : names) {
    const fs::path from = fs::path(partial_) / name;
    const fs::path to = fs::path(dir_) / name;
    if (fs::exists(fs::symlink_status(from, ec))) {
      // rename replaces a symbolic link at the target name by the file itself.
      fs::rename(from, to, ec);
      if (ec)
        output_error("output error: cannot move \"" + name + "\" into " + shown_dir(dir_) +
                     ": " + ec.message());
    } else if (fs::exists(fs::symlink_status(to, ec))) {
      // An earlier run's file that this run did not write.
      fs::remove(to, ec);
    }
  }
  fs::remove_all(partial_, ec);
}

void RunFolder::discard() {
  if (partial_.empty()) return;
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
