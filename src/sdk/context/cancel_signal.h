// CancelSignal: a cancellation that tells those waiting for it. Cancel() marks it and runs,
// once, every callback registered and not yet withdrawn, so that a blocked wait (an HTTP
// transfer waiting on its socket) wakes up when the host cancels instead of checking in steps.
// Thread-safe. Make it with std::make_shared: a registration keeps its signal alive.
#pragma once

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "sdk/core/mutex.h"

namespace sdk {

class CancelSignal : public std::enable_shared_from_this<CancelSignal> {
 public:
  class Registration;

  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void Cancel();
  // Runs `fn` once when the signal fires; at once, on this thread, when it already has.
  // Callbacks run under the signal's lock: they must be short and must not register or
  // withdraw callbacks of the same signal.
  Registration OnCancel(std::function<void()> fn);

 private:
  using Callbacks = std::list<std::function<void()>>;
  std::atomic<bool> cancelled_{false};
  Mutex mu_;
  Callbacks callbacks_ ABSL_GUARDED_BY(mu_);
};

// Withdraws its callback when reset or destroyed; once that returns, the callback is not
// running and will not run.
class CancelSignal::Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }

  void Reset();

 private:
  friend class CancelSignal;
  Registration(std::shared_ptr<CancelSignal> signal, Callbacks::iterator it)
      : signal_(std::move(signal)), it_(it) {}

  std::shared_ptr<CancelSignal> signal_;
  Callbacks::iterator it_;
};

}  // namespace sdk
