// The call loop's threads, driven by events posted to its queue with gRPC alarms: blocking
// events must never hold up the others, also once threads have gone idle and parked.
#include "sdk/serve/internal/call_loop.h"

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/serve/internal/tsan_handoff.h"

namespace sdk::serve {
namespace {

// Counts the events that have started; blocking ones wait until `expected` have, which only
// happens when every one of them got a thread of its own.
struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  int started = 0;
  int expected = 0;
  int timed_out = 0;
  int done = 0;
};

class GateTag final : public Tag {
 public:
  GateTag(Gate* gate, bool blocks) : gate_(gate), blocks_(blocks) {}

  void Proceed(bool) override {
    std::unique_lock<std::mutex> lock(gate_->mu);
    ++gate_->started;
    gate_->changed.notify_all();
    if (blocks_ && !gate_->changed.wait_for(lock, std::chrono::seconds(10),
                                            [this] { return gate_->started >= gate_->expected; })) {
      ++gate_->timed_out;
    }
    ++gate_->done;
    gate_->changed.notify_all();
  }
  bool MayBlock() const override { return blocks_; }

 private:
  Gate* gate_;
  const bool blocks_;
};

class CallLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder builder;
    auto cq = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    loop_ = std::make_unique<CallLoop>(std::move(cq));
    loop_->Start();
  }

  void TearDown() override {
    if (server_) server_->Shutdown();
    if (loop_) loop_->Join();
  }

  void Post(Tag* tag) {
    auto alarm = std::make_unique<grpc::Alarm>();
    HandOffTag(tag);
    alarm->Set(loop_->cq(), gpr_now(GPR_CLOCK_MONOTONIC), tag);
    alarms_.push_back(std::move(alarm));
  }

  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<CallLoop> loop_;
  std::vector<std::unique_ptr<grpc::Alarm>> alarms_;
};

TEST_F(CallLoopTest, BlockingEventsRunSideBySideInEveryBurst) {
  // Bursts of different widths: the first starts threads, the later ones must wake parked
  // threads (or start more) for every event that blocks; the short event last in each burst
  // needs a thread still taking events while all the others block.
  struct Burst {
    int blocking;
  };
  const Burst bursts[] = {{4}, {1}, {6}, {2}, {6}};
  for (const Burst& burst : bursts) {
    SCOPED_TRACE(burst.blocking);
    Gate gate;
    gate.expected = burst.blocking + 1;
    std::vector<std::unique_ptr<GateTag>> tags;
    for (int i = 0; i < burst.blocking; ++i) {
      tags.push_back(std::make_unique<GateTag>(&gate, /*blocks=*/true));
    }
    tags.push_back(std::make_unique<GateTag>(&gate, /*blocks=*/false));
    for (auto& tag : tags) Post(tag.get());

    std::unique_lock<std::mutex> lock(gate.mu);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return gate.done == gate.expected; }))
        << "started " << gate.started << " of " << gate.expected;
    EXPECT_EQ(gate.timed_out, 0);
  }
}

TEST_F(CallLoopTest, JoinEndsParkedThreads) {
  Gate gate;
  gate.expected = 4;
  std::vector<std::unique_ptr<GateTag>> tags;
  for (int i = 0; i < gate.expected; ++i) {
    tags.push_back(std::make_unique<GateTag>(&gate, /*blocks=*/true));
  }
  for (auto& tag : tags) Post(tag.get());
  {
    std::unique_lock<std::mutex> lock(gate.mu);
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return gate.done == gate.expected; }));
  }
  // All but one of the threads are parked or ending now; Join must not wait for their
  // periodic re-check.
  server_->Shutdown();
  const auto start = std::chrono::steady_clock::now();
  loop_->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sdk::serve
