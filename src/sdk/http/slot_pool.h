// The transfer handles of one HTTP client. Sharing one libcurl connection cache between
// threads is a known libcurl defect, so each transfer runs on a slot of its own (one multi
// handle with its connection cache, one easy handle); a call takes an idle slot, or makes one,
// and gives it back when done. The most recently used slot is taken first, so a sequence of
// calls runs over one kept-alive connection. Safe for concurrent use.
//
// A slot idle for longer than the idle time-out is destroyed, which closes its connection, as
// Go's transport closes an idle connection after IdleConnTimeout: libcurl itself only declines
// to reuse an old connection, it never closes one while nobody calls. A thread of the pool's
// own, started when the first slot goes idle, sleeps until the oldest idle slot is due.
#pragma once

#include <absl/base/thread_annotations.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sdk/context/context.h"
#include "sdk/core/mutex.h"

namespace sdk::http {

struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Slot() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

class SlotPool {
 public:
  using Clock = std::chrono::steady_clock;
  // max_in_flight: transfers at once, 0 = unlimited; max_idle: slots kept for reuse;
  // idle_timeout: how long a slot is kept unused, 0 = for ever.
  SlotPool(int max_in_flight, size_t max_idle,
           std::chrono::milliseconds idle_timeout = std::chrono::milliseconds(0))
      : max_in_flight_(max_in_flight), max_idle_(max_idle), idle_timeout_(idle_timeout) {}
  // Destroys the idle slots; every slot taken must have been given back.
  ~SlotPool();
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;

  size_t idle_count();

  enum class Wait { kOk, kCancelled, kTimedOut };
  // Takes a slot, waiting while max_in_flight transfers run, until the context is cancelled
  // or the deadline passes. On kOk, `slot` is set (its handles may be null when libcurl could
  // not make them) and Release must follow.
  Wait Acquire(const Context& ctx, std::optional<Clock::time_point> deadline,
               std::unique_ptr<Slot>& slot);
  // Gives a slot back; one not reusable (or null) is destroyed, closing its connections.
  void Release(std::unique_ptr<Slot> slot, bool reusable);

 private:
  struct Idle {
    std::unique_ptr<Slot> slot;
    Clock::time_point since;
  };
  void CloseIdle();  // the closer thread

  const int max_in_flight_;
  const size_t max_idle_;
  const std::chrono::milliseconds idle_timeout_;
  Mutex mu_;
  CondVar slot_freed_;
  CondVar closer_wake_;
  std::vector<Idle> idle_ ABSL_GUARDED_BY(mu_);  // most recently used last
  int in_flight_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::thread closer_ ABSL_GUARDED_BY(mu_);
};

}  // namespace sdk::http
