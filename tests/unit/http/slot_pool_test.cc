#include "sdk/http/slot_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

}  // namespace
}  // namespace sdk::http
