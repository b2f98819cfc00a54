// Run folders in tests: snapshots of their files, and programs started with
// their final moves slowed (so that a kill lands during them).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cases.hpp"

namespace rp_test {

// A scratch folder root_ of its own for each test (named after the suite, the
// process and the test), removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("rp_" + std::string(info->test_suite_name()) + "_" + std::to_string(::getpid()) + "_" +
             info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

using Snapshot = std::map<std::string, std::string>;

// Names and contents of a folder's files (links shown as their target),
// subfolders included.
inline Snapshot snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  Snapshot m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (fs::is_symlink(e.symlink_status()))
      m[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      m[rel] = read_file(e.path().string());
    else
      m[rel] = "(folder)";
  }
  return m;
}

// The names whose contents differ (" +name": only in b); empty when none.
inline std::string changed(const Snapshot& a, const Snapshot& b) {
  std::string names;
  for (const auto& [name, text] : a)
    if (!b.count(name) || b.at(name) != text) names += " " + name;
  for (const auto& [name, text] : b)
    if (!a.count(name)) names += " +" + name;
  return names;
}

// The snapshot without the temporary subfolder of the run folders in it.
inline Snapshot without_partial(Snapshot s) {
  for (auto it = s.begin(); it != s.end();)
    it = it->first.find(".rocklab-partial") != std::string::npos ? s.erase(it) : std::next(it);
  return s;
}

inline std::string program_path(const std::string& program) {
  return std::string(RP_BINARY_DIR) + "/apps/" + program;
}

// Starts argv (argv[0] a path) in dir with deck_file on standard input and
// standard output and error to /dev/null; each rename out of a temporary
// subfolder waits slow_ms milliseconds first (when the build has the library
// that does it). Returns the pid.
inline pid_t start_slowed(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                          const std::filesystem::path& deck_file, int slow_ms) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open(deck_file.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
#ifdef RP_SLOW_RENAME
    ::setenv("LD_PRELOAD", RP_SLOW_RENAME, 1);
    ::setenv("RP_SLOW_RENAME_MS", std::to_string(slow_ms).c_str(), 1);
#else
    (void)slow_ms;
#endif
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace rp_test
