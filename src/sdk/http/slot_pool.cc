#include "sdk/http/slot_pool.h"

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
      slot = std::move(idle_.back());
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
    if (reusable && slot && idle_.size() < max_idle_) idle_.push_back(std::move(slot));
  }
  slot_freed_.Signal();
  // A slot not kept is destroyed here, outside the lock, closing its connections.
}

}  // namespace sdk::http
