#include "sdk/http/slot_pool.h"

#include <iterator>
#include <utility>

#include "sdk/core/background_thread.h"

namespace sdk::http {
namespace {

// How long one wait for a free slot lasts before the context is checked again.
constexpr std::chrono::milliseconds kWaitStep{20};

}  // namespace

SlotPool::Wait SlotPool::Acquire(const Context& ctx, std::optional<Clock::time_point> deadline,
                                 std::unique_ptr<Slot>& slot) {
  {
    MutexLock lock(&mu_);
    while (max_in_flight_ > 0 && in_flight_ >= max_in_flight_) {
      if (ctx.IsCancelled()) return Wait::kCancelled;
      if (deadline && Clock::now() >= *deadline) return Wait::kTimedOut;
      slot_freed_.WaitFor(&mu_, kWaitStep);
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
