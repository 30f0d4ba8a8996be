#include "sdk/http/slot_pool.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "sdk/core/background_thread.h"

namespace sdk::http {
namespace {

// The longest single wait for a free slot: a slot given back, the cancel and the deadline
// wake it earlier.
constexpr std::chrono::milliseconds kLongWait{60'000};

}  // namespace

SlotPool::Wait SlotPool::Acquire(const Context& ctx, std::optional<Clock::time_point> deadline,
                                 std::unique_ptr<Slot>& slot) {
  std::optional<CancelSignal::Registration> wake;
  {
    MutexLock lock(&mu_);
    while (max_in_flight_ > 0 && in_flight_ >= max_in_flight_) {
      if (ctx.IsCancelled()) return Wait::kCancelled;
      auto wait = kLongWait;
      if (deadline) {
        const Clock::time_point now = Clock::now();
        if (now >= *deadline) return Wait::kTimedOut;
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      }
      if (!wake) {
        // Registered without the lock held: the callback takes it, and runs at once when the
        // context is cancelled already.
        mu_.Unlock();
        wake.emplace(ctx.OnCancel([this] {
          MutexLock wake_lock(&mu_);
          slot_freed_.SignalAll();
        }));
        mu_.Lock();
        continue;  // a slot may have come back meanwhile
      }
      slot_freed_.WaitFor(&mu_, wait);
    }
    ++in_flight_;
    if (!idle_.empty()) {
      slot = std::move(idle_.back().slot);
      idle_.pop_back();
      return Wait::kOk;
    }
  }
  slot = std::make_unique<Slot>();
  return Wait::kOk;
}

void SlotPool::Release(std::unique_ptr<Slot> slot, bool reusable) {
  {
    MutexLock lock(&mu_);
    --in_flight_;
    if (reusable && slot && idle_.size() < max_idle_) {
      idle_.push_back({std::move(slot), Clock::now()});
      if (idle_timeout_.count() > 0 && !closer_.joinable()) {
        closer_ = StartBackgroundThread([this] { CloseIdle(); });
      }
    }
  }
  slot_freed_.Signal();
  // A slot not kept is destroyed here, outside the lock, closing its connections.
}

SlotPool::~SlotPool() {
  std::thread closer;
  {
    MutexLock lock(&mu_);
    stopping_ = true;
    closer = std::move(closer_);
  }
  closer_wake_.Signal();
  if (closer.joinable()) closer.join();
}

size_t SlotPool::idle_count() {
  MutexLock lock(&mu_);
  return idle_.size();
}

void SlotPool::CloseIdle() {
  mu_.Lock();
  while (!stopping_) {
    // The oldest idle slots come first; those past the time-out go, outside the lock.
    const Clock::time_point now = Clock::now();
    auto due = idle_.begin();
    while (due != idle_.end() && now - due->since >= idle_timeout_) ++due;
    if (due != idle_.begin()) {
      std::vector<Idle> expired(std::make_move_iterator(idle_.begin()),
                                std::make_move_iterator(due));
      idle_.erase(idle_.begin(), due);
      mu_.Unlock();
      expired.clear();
      mu_.Lock();
      continue;
    }
    // Until the oldest one is due; a slot given back meanwhile is due later than that.
    auto wait = idle_timeout_;
    if (!idle_.empty()) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(idle_.front().since +
                                                                   idle_timeout_ - now) +
             std::chrono::milliseconds(1);
    }
    closer_wake_.WaitFor(&mu_, wait);
  }
  mu_.Unlock();
}

}  // namespace sdk::http
