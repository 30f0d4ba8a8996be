#include "sdk/context/cancel_signal.h"

#include <gtest/gtest.h>

#include <memory>

#include "sdk/context/context.h"

namespace sdk {
namespace {

TEST(CancelSignal, RunsEachLiveCallbackOnce) {
  auto signal = std::make_shared<CancelSignal>();
  int kept = 0;
  int withdrawn = 0;
  CancelSignal::Registration keep = signal->OnCancel([&] { ++kept; });
  CancelSignal::Registration drop = signal->OnCancel([&] { ++withdrawn; });
  drop.Reset();
  signal->Cancel();
  signal->Cancel();
  EXPECT_TRUE(signal->IsCancelled());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(withdrawn, 0);

  // Registered after the fact: runs at once, and there is nothing to withdraw.
  int late = 0;
  CancelSignal::Registration after = signal->OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// A context made cancellable twice is woken by either signal, and only the copy that was
// given the second signal follows it.
TEST(CancelSignal, ContextWakesItsWaitsWhicheverOfItsSignalsFires) {
  const Context base(Logger::Stderr(LogLevel::kError));
  struct Case {
    const char* name;
    bool fire_first;  // else the second signal fires
    bool want_first;  // the context with the first signal only is cancelled
  };
  const Case cases[] = {
      {"the first signal fires", true, true},
      {"the second signal fires", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first_signal = std::make_shared<CancelSignal>();
    auto second_signal = std::make_shared<CancelSignal>();
    const Context first = base.WithCancelSignal(first_signal);
    const Context both = first.WithCancelSignal(second_signal);
    int first_woken = 0;
    int both_woken = 0;
    CancelSignal::Registration on_first = first.OnCancel([&] { ++first_woken; });
    CancelSignal::Registration on_both = both.OnCancel([&] { ++both_woken; });
    EXPECT_FALSE(both.IsCancelled());

    (c.fire_first ? first_signal : second_signal)->Cancel();
    EXPECT_TRUE(both.IsCancelled());
    EXPECT_EQ(both_woken, 1);
    EXPECT_EQ(first.IsCancelled(), c.want_first);
    EXPECT_EQ(first_woken, c.want_first ? 1 : 0);

    // The other signal too: nobody is woken twice.
    first_signal->Cancel();
    second_signal->Cancel();
    EXPECT_EQ(both_woken, 1);
    EXPECT_EQ(first_woken, 1);
    // Once cancelled, a new registration runs at once.
    int late = 0;
    CancelSignal::Registration after = both.OnCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
  }
  // A context that is never cancelled never wakes anyone.
  int never = 0;
  CancelSignal::Registration none = base.OnCancel([&] { ++never; });
  EXPECT_FALSE(base.IsCancelled());
  EXPECT_EQ(never, 0);
}

}  // namespace
}  // namespace sdk
