/*
 * Keeps the callbacks waiting on a cancellation and fires them once, with mu_ ordering
 * registration, withdrawal and firing.
 */
#include "sdk/context/cancel_signal.h"

#include <utility>

namespace sdk {

void CancelSignal::Cancel() {
  MutexLock lock(&mu_);
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  for (const auto& fn : callbacks_) fn();
}

CancelSignal::Registration CancelSignal::OnCancel(std::function<void()> fn) {
  {
    MutexLock lock(&mu_);
    // Tested under the lock Cancel() holds, so fn either joins the list before the callbacks run
    // or finds the flag set and runs below.
    if (!IsCancelled()) {
      callbacks_.push_front(std::move(fn));
      return Registration(shared_from_this(), callbacks_.begin());
    }
  }
  fn();
  return {};
}

CancelSignal::Registration::Registration(Registration&& other) noexcept
    : signal_(std::move(other.signal_)), it_(other.it_) {}

CancelSignal::Registration& CancelSignal::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    signal_ = std::move(other.signal_);
    it_ = other.it_;
  }
  return *this;
}

void CancelSignal::Registration::Reset() {
  if (!signal_) return;
  {
    MutexLock lock(&signal_->mu_);
    signal_->callbacks_.erase(it_);
  }
  // Released outside the lock's scope, because dropping the last reference destroys the mutex.
  signal_.reset();
}

}  // namespace sdk
