// A program or a piece of work run in a child process, so that its times and
// peak resident size (wait4) are its own, not the benchmark's.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace rp_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] inline void child_failure(const char* what) {
  std::fprintf(stderr, "benchmark: %s\n", what);
  std::exit(2);
}

struct ChildRun {
  double wall = 0, cpu = 0, sys = 0;  // seconds; cpu: user + system
  long maxrss_kb = 0;
  int status = -1;
};

// Waits for child pid started at t0 and returns its times and peak memory.
inline ChildRun finish_child(pid_t pid, Clock::time_point t0) {
  ChildRun r;
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) child_failure("wait4 failed");
  r.wall = seconds_since(t0);
  r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  r.sys = static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
  r.maxrss_kb = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The program exe on the deck (standard input) in folder dir, with args;
// its standard output and error go to stdout.txt and stderr.txt there.
inline ChildRun run_program_child(const std::string& exe, const std::string& deck,
                                  const std::string& dir,
                                  const std::vector<std::string>& args = {}) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) child_failure("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open(deck.c_str(), O_RDONLY);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return finish_child(pid, t0);
}

}  // namespace rp_bench
