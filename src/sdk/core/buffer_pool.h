// Large buffers kept across calls.
//
// A large query takes a few hundred megabytes of fresh memory: the answer body, the field
// buffers, the text offsets of the reply. Fresh pages cost a fault each and the kernel zeroes
// every one of them before handing it out; in a query of a million rows that was the
// largest single cost. Buffers given back here stay mapped and are handed to the next call
// that asks for about as much, so a series of queries touches memory that is already resident.
//
// What is kept while idle is bounded in bytes and in time: a buffer idle for longer than
// `max_idle` is returned to the system by a thread of the pool's own, so a burst of large
// queries does not hold its memory for the life of the process.
//
// A reused buffer holds whatever its last user wrote: callers that need zeros must write them
// (Take says which buffers are fresh, hence zero). Safe for concurrent use. The pool must
// outlive every buffer taken from it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sdk/core/mutex.h"

namespace sdk {

struct BufferPoolOptions {
  // Requests below this size are not pooled: the allocator serves them well enough.
  size_t min_bytes = size_t{1} << 20;
  // Most bytes kept while idle; the buffers idle longest go first when a new one exceeds it.
  size_t max_idle_bytes = size_t{256} << 20;
  // How long an idle buffer is kept: longer than a dashboard's usual refresh (10 to 30 s), so
  // that a refreshing panel finds its memory resident, and short enough that a process whose
  // queries stopped gives it all back within a minute.
  std::chrono::milliseconds max_idle{40'000};
};

class BufferPool {
 public:
  explicit BufferPool(BufferPoolOptions options = {});
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  size_t min_bytes() const { return options_.min_bytes; }

  // A page-aligned buffer of at least `bytes` (any size; below min_bytes it is simply not
  // kept later). *fresh tells whether it comes from the system (all zeros) or is reused (its
  // last user's bytes). Throws std::bad_alloc when the system has no memory left, as operator
  // new does.
  void* Take(size_t bytes, bool* fresh);
  // Gives back a buffer from Take; nullptr is ignored.
  void Give(void* data);

  // A text buffer: an empty string whose capacity is at least `capacity`, reused when an idle
  // one fits. For readers that append to a std::string.
  std::string TakeText(size_t capacity);
  // Keeps the string's capacity for a later TakeText (strings below min_bytes are dropped).
  void GiveText(std::string text);

  // What is kept idle now.
  size_t idle_bytes() const;
  size_t idle_count() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    void* data = nullptr;  // a mapped block, or nullptr for a text buffer
    size_t capacity = 0;
    std::string text;
    Clock::time_point since;
  };

  // Index of the smallest idle entry of the kind asked that holds `bytes` without wasting
  // more than it uses; -1 when none fits.
  long BestFit(size_t bytes, bool text) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Keeps `entry` idle, dropping the oldest entries beyond the byte bound; returns what is to
  // be freed outside the lock.
  std::vector<Idle> KeepIdle(Idle entry) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  std::vector<Idle> TakeExpired(Clock::time_point now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static void Free(std::vector<Idle>& entries);
  void Reap();

  const BufferPoolOptions options_;
  mutable Mutex mu_;
  CondVar wake_;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<Idle> idle_ ABSL_GUARDED_BY(mu_);  // oldest first
  size_t idle_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  std::unordered_map<void*, size_t> lent_ ABSL_GUARDED_BY(mu_);  // block -> capacity
  std::thread reaper_;
};

}  // namespace sdk
