#include "sdk/context/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/context/cancel_signal.h"

namespace sdk {
namespace {

using std::chrono::milliseconds;

const Context& Quiet() {
  static const Context ctx(Logger::Stderr(LogLevel::kError));
  return ctx;
}

// Spins until `n` reservations wait: the order of arrival is what the tests are about.
void AwaitWaiting(const MemoryBudget& budget, size_t n) {
  while (budget.Stats().waiting != n) std::this_thread::sleep_for(milliseconds(1));
}

// A reservation on a thread of its own; the future tells how it ended.
std::future<Status> ReserveLater(const std::shared_ptr<MemoryClaim>& claim, uint64_t bytes,
                                 const Context& ctx = Quiet()) {
  return std::async(std::launch::async, [claim, bytes, ctx] { return claim->Reserve(ctx, bytes); });
}

TEST(MemoryBudget, ReservesGivesBackAndRefusesWhatCanNeverFit) {
  MemoryBudget budget(1000);
  {
    auto a = budget.NewClaim();
    ASSERT_TRUE(a->Reserve(Quiet(), 600).ok());
    ASSERT_TRUE(a->Reserve(Quiet(), 300).ok());
    EXPECT_EQ(a->held(), 900u);
    EXPECT_EQ(budget.Stats().reserved, 900u);

    // The call's total counts: 900 held and 200 more is past the whole budget, at once.
    const Status over = a->Reserve(Quiet(), 200);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().code(), ErrorCode::kResourceExhausted);
    EXPECT_EQ(over.error().message(),
              "query needs about 1100 bytes of memory, more than the whole query_memory_budget "
              "of 1000 bytes");
    EXPECT_EQ(a->held(), 900u);
  }
  EXPECT_EQ(budget.Stats().reserved, 0u);
  EXPECT_EQ(budget.Stats().waiting, 0u);
}

TEST(MemoryBudget, WaitersGoInTurnSmallOnesAndRunningCallsFirst) {
  MemoryBudget budget(6400);  // small reservations: up to 100 bytes
  auto first = budget.NewClaim();
  ASSERT_TRUE(first->Reserve(Quiet(), 5000).ok());

  // Two large newcomers that do not fit wait in their order of arrival.
  auto second = budget.NewClaim();
  auto third = budget.NewClaim();
  auto second_done = ReserveLater(second, 4000);
  AwaitWaiting(budget, 1);
  auto third_done = ReserveLater(third, 1000);
  AwaitWaiting(budget, 2);

  // A small one skips them, and so does the running call that grows: both fit.
  auto small = budget.NewClaim();
  EXPECT_TRUE(small->Reserve(Quiet(), 100).ok());
  EXPECT_TRUE(first->Reserve(Quiet(), 1000).ok());
  EXPECT_EQ(budget.Stats().waiting, 2u);

  // 6100 of 6400 are held; when the first call ends, the second gets in, then the third fits.
  first.reset();
  ASSERT_TRUE(second_done.get().ok());
  ASSERT_TRUE(third_done.get().ok());
  EXPECT_EQ(budget.Stats().reserved, 5100u);
}

TEST(MemoryBudget, ALargeNewcomerWaitsBehindAnEarlierOneThatDoesNotFit) {
  MemoryBudget budget(6400);
  auto first = budget.NewClaim();
  ASSERT_TRUE(first->Reserve(Quiet(), 5000).ok());
  auto big = budget.NewClaim();
  auto big_done = ReserveLater(big, 3000);
  AwaitWaiting(budget, 1);
  // 1000 would fit beside the first, but it came after the 3000.
  auto later = budget.NewClaim();
  auto later_done = ReserveLater(later, 1000);
  AwaitWaiting(budget, 2);
  first.reset();
  ASSERT_TRUE(big_done.get().ok());
  ASSERT_TRUE(later_done.get().ok());
  EXPECT_EQ(budget.Stats().reserved, 4000u);
}

TEST(MemoryBudget, AWaitEndsOnCancelOrDeadlineAndHoldsNothingMore) {
  MemoryBudget budget(1000);
  auto full = budget.NewClaim();
  ASSERT_TRUE(full->Reserve(Quiet(), 900).ok());

  auto signal = std::make_shared<CancelSignal>();
  const Context cancellable = Quiet().WithCancelSignal(signal);
  // Made cancellable twice: the wait is woken by its second signal too.
  auto second_signal = std::make_shared<CancelSignal>();
  const Context twice =
      Quiet().WithCancelSignal(std::make_shared<CancelSignal>()).WithCancelSignal(second_signal);

  auto a = budget.NewClaim();
  auto b = budget.NewClaim();
  auto a_done = ReserveLater(a, 500, cancellable);
  AwaitWaiting(budget, 1);
  auto b_done = ReserveLater(b, 500, twice);
  AwaitWaiting(budget, 2);
  signal->Cancel();
  const Status a_status = a_done.get();
  ASSERT_FALSE(a_status.ok());
  EXPECT_EQ(a_status.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(a_status.error().message(),
            "context canceled while waiting for 500 bytes of the query_memory_budget (900 of "
            "1000 bytes reserved by running queries)");
  second_signal->Cancel();
  EXPECT_EQ(b_done.get().error().code(), ErrorCode::kCancelled);

  auto c = budget.NewClaim();
  const Status late = c->Reserve(Quiet(), 500, MemoryClaim::Clock::now() + milliseconds(20));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().code(), ErrorCode::kDeadlineExceeded);

  EXPECT_EQ(a->held() + b->held() + c->held(), 0u);
  EXPECT_EQ(budget.Stats().waiting, 0u);
  EXPECT_EQ(budget.Stats().reserved, 900u);
}

TEST(MemoryBudget, WhenEveryHolderWaitsForMoreTheLastOneGivesWay) {
  MemoryBudget budget(6400);
  auto a = budget.NewClaim();
  auto b = budget.NewClaim();
  ASSERT_TRUE(a->Reserve(Quiet(), 3000).ok());
  ASSERT_TRUE(b->Reserve(Quiet(), 3000).ok());
  auto a_done = ReserveLater(a, 2000);
  AwaitWaiting(budget, 1);
  // b now waits too: nobody running would ever give memory back.
  const Status b_status = b->Reserve(Quiet(), 2000);
  ASSERT_FALSE(b_status.ok());
  EXPECT_EQ(b_status.error().code(), ErrorCode::kResourceExhausted);
  EXPECT_EQ(b->held(), 3000u);
  // b fails its query and ends; a goes on.
  b.reset();
  ASSERT_TRUE(a_done.get().ok());
  EXPECT_EQ(a->held(), 5000u);
}

TEST(MemoryBudget, ManyCallersNeverHoldMoreThanTheBudget) {
  MemoryBudget budget(10'000);
  std::atomic<uint64_t> most{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        auto claim = budget.NewClaim();
        if (!claim->Reserve(Quiet(), 1000 + 500 * ((t + k) % 7)).ok()) continue;
        (void)claim->Reserve(Quiet(), 50 * (k % 5));
        uint64_t seen = budget.Stats().reserved;
        uint64_t prev = most.load();
        while (seen > prev && !most.compare_exchange_weak(prev, seen)) {
        }
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_LE(most.load(), 10'000u);
  EXPECT_EQ(budget.Stats().reserved, 0u);
  EXPECT_EQ(budget.Stats().waiting, 0u);
}

TEST(MemoryBudget, SettingComesFromTheEnvironment) {
  const Logger quiet = Logger::Stderr(LogLevel::kError);
  const uint64_t fallback = ProcessMemoryLimit() / 4;
  EXPECT_GT(fallback, 0u);
  struct Case {
    const char* value;
    uint64_t want;
  } cases[] = {{nullptr, fallback}, {"", fallback},    {"268435456", 268435456}, {"0", fallback},
               {"-5", fallback},    {"1e9", fallback}, {"12abc", fallback},      {"4096", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(MemoryBudgetFromEnv(quiet, [&](const char*) { return c.value; }), c.want);
  }
}

}  // namespace
}  // namespace sdk
