#include "sdk/http/slot_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "sdk/context/context.h"

namespace sdk::http {
namespace {

using std::chrono::milliseconds;

TEST(SlotPool, ClosesSlotsIdleForLongerThanTheTimeOutAndStopsWithSlotsPending) {
  const Context ctx(Logger::Stderr(LogLevel::kError));
  SlotPool pool(0, 4, milliseconds(30));
  std::unique_ptr<Slot> a;
  std::unique_ptr<Slot> b;
  ASSERT_EQ(pool.Acquire(ctx, std::nullopt, a), SlotPool::Wait::kOk);
  ASSERT_EQ(pool.Acquire(ctx, std::nullopt, b), SlotPool::Wait::kOk);
  pool.Release(std::move(a), true);
  pool.Release(std::move(b), true);
  EXPECT_EQ(pool.idle_count(), 2u);
  for (int i = 0; i < 500 && pool.idle_count() > 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(pool.idle_count(), 0u);

  // A slot taken again before its time-out is not closed under its user.
  ASSERT_EQ(pool.Acquire(ctx, std::nullopt, a), SlotPool::Wait::kOk);
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_NE(a, nullptr);
  pool.Release(std::move(a), true);

  // Destroyed while its closer waits for a slot that is not yet due.
  auto slow = std::make_unique<SlotPool>(0, 4, milliseconds(3'600'000));
  ASSERT_EQ(slow->Acquire(ctx, std::nullopt, a), SlotPool::Wait::kOk);
  slow->Release(std::move(a), true);
  slow.reset();
}

TEST(SlotPool, KeepsIdleSlotsForEverWithoutATimeOut) {
  const Context ctx(Logger::Stderr(LogLevel::kError));
  SlotPool pool(0, 4);
  std::unique_ptr<Slot> a;
  ASSERT_EQ(pool.Acquire(ctx, std::nullopt, a), SlotPool::Wait::kOk);
  pool.Release(std::move(a), true);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(pool.idle_count(), 1u);
}

// A call waiting for a slot of a full pool is woken by what ends its wait: a slot given back,
// the call's cancel, its deadline. No deadline is given in the first two, so a wake that did
// not happen would leave the wait asleep.
TEST(SlotPool, AWaitForASlotEndsOnReleaseCancelOrDeadline) {
  enum class End { kRelease, kCancel, kDeadline };
  struct Case {
    const char* name;
    End end;
    SlotPool::Wait want;
  } cases[] = {{"release", End::kRelease, SlotPool::Wait::kOk},
               {"cancel", End::kCancel, SlotPool::Wait::kCancelled},
               {"deadline", End::kDeadline, SlotPool::Wait::kTimedOut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signal = std::make_shared<CancelSignal>();
    const Context ctx = Context(Logger::Stderr(LogLevel::kError)).WithCancelSignal(signal);
    SlotPool pool(1, 4);
    std::unique_ptr<Slot> held;
    ASSERT_EQ(pool.Acquire(ctx, std::nullopt, held), SlotPool::Wait::kOk);
    std::optional<SlotPool::Clock::time_point> deadline;
    if (c.end == End::kDeadline) deadline = SlotPool::Clock::now() + milliseconds(50);
    std::thread ender([&] {
      std::this_thread::sleep_for(milliseconds(50));
      if (c.end == End::kRelease) pool.Release(std::move(held), true);
      if (c.end == End::kCancel) signal->Cancel();
    });
    std::unique_ptr<Slot> waited;
    EXPECT_EQ(pool.Acquire(ctx, deadline, waited), c.want);
    ender.join();
    if (waited) pool.Release(std::move(waited), true);
    if (held) pool.Release(std::move(held), true);
  }
}

}  // namespace
}  // namespace sdk::http
