// The transfer handles of one HTTP client. Sharing one libcurl connection cache between
// threads is a known libcurl defect, so each transfer runs on a slot of its own (one multi
// handle with its connection cache, one easy handle); a call takes an idle slot, or makes one,
// and gives it back when done. The most recently used slot is taken first, so a sequence of
// calls runs over one kept-alive connection. Safe for concurrent use.
#pragma once

#include <absl/base/thread_annotations.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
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
  // max_in_flight: transfers at once, 0 = unlimited; max_idle: slots kept for reuse.
  SlotPool(int max_in_flight, size_t max_idle)
      : max_in_flight_(max_in_flight), max_idle_(max_idle) {}
  // Destroys the idle slots; every slot taken must have been given back.
  ~SlotPool() = default;

  enum class Wait { kOk, kCancelled, kTimedOut };
  // Takes a slot, waiting while max_in_flight transfers run, until the context is cancelled
  // or the deadline passes. On kOk, `slot` is set (its handles may be null when libcurl could
  // not make them) and Release must follow.
  Wait Acquire(const Context& ctx, std::optional<Clock::time_point> deadline,
               std::unique_ptr<Slot>& slot);
  // Gives a slot back; one not reusable (or null) is destroyed, closing its connections.
  void Release(std::unique_ptr<Slot> slot, bool reusable);

 private:
  const int max_in_flight_;
  const size_t max_idle_;
  Mutex mu_;
  CondVar slot_freed_;
  std::vector<std::unique_ptr<Slot>> idle_ ABSL_GUARDED_BY(mu_);  // most recently used last
  int in_flight_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace sdk::http
