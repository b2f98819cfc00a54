// The threads that share the steps of the numeric step: kept by the calling
// thread between calls (one set per calling thread, so that band workers
// factorizing side by side never share them), woken for each call. A call
// that comes while the set is busy (from inside a part) starts threads of
// its own, as each call once did.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sparse/sn_internal.hpp"

namespace rp {

namespace {

// waits spin this many rounds before they sleep: the steps of a front come
// a millisecond or less apart
constexpr int kSpin = 4096;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    stop_.store(true, std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_release);
    epoch_.notify_all();
    for (auto& t : threads_) t.join();
  }
  bool busy = false;

  // fn(ctx, t) for t = 0 .. parts-1, t = 0 on the caller's thread.
  void run(int parts, void (*fn)(void*, int), void* ctx) {
    const std::uint64_t now = epoch_.load(std::memory_order_relaxed);
    while (static_cast<int>(threads_.size()) < parts - 1) {
      const int id = static_cast<int>(threads_.size()) + 1;
      threads_.emplace_back([this, id, now] { loop(id, now); });
    }
    fn_ = fn;
    ctx_ = ctx;
    parts_ = parts;
    // every thread of the set acknowledges every call, taking part or not
    pending_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_release);
    epoch_.notify_all();
    fn(ctx, 0);
    for (int spin = 0;; ++spin) {
      const int p = pending_.load(std::memory_order_acquire);
      if (p == 0) break;
      if (spin < kSpin)
        pause();
      else
        pending_.wait(p, std::memory_order_acquire);
    }
  }

 private:
  void loop(int id, std::uint64_t seen) {
    for (;;) {
      std::uint64_t e;
      for (int spin = 0; (e = epoch_.load(std::memory_order_acquire)) == seen; ++spin) {
        if (spin < kSpin)
          pause();
        else
          epoch_.wait(seen, std::memory_order_acquire);
      }
      seen = e;
      if (stop_.load(std::memory_order_relaxed)) return;
      if (id < parts_) fn_(ctx_, id);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<int> pending_{0};
  std::atomic<bool> stop_{false};
  void (*fn_)(void*, int) = nullptr;
  void* ctx_ = nullptr;
  int parts_ = 0;
};

}  // namespace

void sn_run_parts(int parts, void (*fn)(void*, int), void* ctx) {
  if (parts <= 1) {
    fn(ctx, 0);
    return;
  }
  // A child process made by fork holds a copy of the record but none of the
  // threads: it starts a set of its own (the copy is left, never joined).
  struct Holder {
    Pool* pool = nullptr;
    pid_t pid = 0;
    ~Holder() {
      if (pool && pid == getpid()) delete pool;
    }
  };
  thread_local Holder holder;
  if (!holder.pool || holder.pid != getpid()) {
    holder.pool = new Pool;
    holder.pid = getpid();
  }
  Pool& pool = *holder.pool;
  if (pool.busy) {
    std::vector<std::thread> helpers;
    for (int t = 1; t < parts; ++t) helpers.emplace_back(fn, ctx, t);
    fn(ctx, 0);
    for (auto& h : helpers) h.join();
    return;
  }
  pool.busy = true;
  pool.run(parts, fn, ctx);
  pool.busy = false;
}

}  // namespace rp
