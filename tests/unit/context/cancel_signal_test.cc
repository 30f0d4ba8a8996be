#include "sdk/context/cancel_signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

TEST(CancelSignal, ContextTellsWhetherItCanWakeAWait) {
  const Context base(Logger::Stderr(LogLevel::kError));
  using Signal = std::shared_ptr<CancelSignal>;
  struct Case {
    const char* name;
    Context (*make)(const Context&, const Signal&);
    bool wakes;    // OnCancel gives a registration
    bool follows;  // cancelled once the signal fires
  };
  const Case cases[] = {
      {"never cancelled", [](const Context& b, const Signal&) { return b; }, true, false},
      {"signal", [](const Context& b, const Signal& s) { return b.WithCancelSignal(s); }, true,
       true},
      {"signal, then a polled condition",
       [](const Context& b, const Signal& s) {
         return b.WithCancelSignal(s).WithCancel([] { return false; });
       },
       false, true},
      {"second signal",
       [](const Context& b, const Signal& s) {
         return b.WithCancelSignal(std::make_shared<CancelSignal>()).WithCancelSignal(s);
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signal = std::make_shared<CancelSignal>();
    const Context ctx = c.make(base, signal);
    EXPECT_FALSE(ctx.IsCancelled());
    int woken = 0;
    std::optional<CancelSignal::Registration> reg = ctx.OnCancel([&] { ++woken; });
    EXPECT_EQ(reg.has_value(), c.wakes);
    signal->Cancel();
    EXPECT_EQ(ctx.IsCancelled(), c.follows);
    EXPECT_EQ(woken, c.wakes && c.follows ? 1 : 0);
  }
}

}  // namespace
}  // namespace sdk
