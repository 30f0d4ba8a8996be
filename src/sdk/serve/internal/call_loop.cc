#include "sdk/serve/internal/call_loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "sdk/serve/internal/tsan_handoff.h"

namespace sdk::serve {

namespace {
// Join's waits re-check at least this often; the last change also signals them.
constexpr std::chrono::milliseconds kJoinCheck{50};
// A parked thread re-checks this seldom on its own: AddWaiter and Join signal it.
constexpr std::chrono::seconds kParkCheck{10};
}  // namespace

CallLoop::CallLoop(std::unique_ptr<grpc::ServerCompletionQueue> cq) : cq_(std::move(cq)) {}

CallLoop::~CallLoop() { Join(); }

void CallLoop::Start() {
  MutexLock lock(&mu_);
  Spawn();
}

void CallLoop::Spawn() {
  ++running_;
  ++waiting_;
  threads_.emplace_back([this] { Run(); });
}

void CallLoop::AddWaiter() {
  if (parked_.empty()) {
    ReapFinished();
    Spawn();
    return;
  }
  Parked* parked = parked_.back();
  parked_.pop_back();
  parked->woken = true;
  ++waiting_;
  // Under the lock: the parked thread's record lives until it sees `woken` under it.
  parked->wake.Signal();
}

void CallLoop::Park() {
  Parked me;
  parked_.push_back(&me);
  while (!me.woken && !draining_) me.wake.WaitFor(&mu_, kParkCheck);
  if (me.woken) return;
  parked_.erase(std::find(parked_.begin(), parked_.end(), &me));
  ++waiting_;  // draining: the queue's end is seen in Next
}

void CallLoop::ReapFinished() {
  for (std::thread::id id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [id](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    it->join();  // it has left Run(); this waits only for its last instructions
    threads_.erase(it);
  }
  finished_.clear();
}

bool CallLoop::Next(Tag** tag, bool* ok) {
  void* got = nullptr;
  if (!cq_->Next(&got, ok)) return false;
  TakeBackTag(got);
  *tag = static_cast<Tag*>(got);
  return true;
}

void CallLoop::Run() {
  for (;;) {
    Tag* tag = nullptr;
    bool ok = false;
    const bool got = Next(&tag, &ok);
    // Read before Proceed, which may end the tag's owner.
    const bool tag_blocked = got && tag->MayBlock();
    {
      MutexLock lock(&mu_);
      --waiting_;
      if (!got) {
        // The queue is shut down and empty.
        --running_;
        changed_.Signal();
        return;
      }
      if (tag_blocked) {
        ++handling_;
        // This thread may now block in a handler: someone must go on taking events.
        if (waiting_ == 0 && !draining_) AddWaiter();
      }
    }
    tag->Proceed(ok);
    MutexLock lock(&mu_);
    if (tag_blocked) --handling_;
    if (waiting_ == 0 || draining_) {
      ++waiting_;
      continue;
    }
    if (handling_ == 0) {
      // A quiet moment and another thread takes events already: a second one in Next would
      // only be woken by gRPC to take over its polling.
      if (parked_.size() < kMaxParked) {
        Park();
        continue;
      }
    } else if (waiting_ < kMaxIdle + 1) {
      // Other handlers run: calls come in bursts, which several waiting threads take at once
      // (each must otherwise wake the next before it can start its handler).
      ++waiting_;
      continue;
    }
    --running_;
    finished_.push_back(std::this_thread::get_id());
    return;
  }
}

void CallLoop::CallOpened() {
  MutexLock lock(&mu_);
  ++calls_;
}

void CallLoop::CallClosed() {
  MutexLock lock(&mu_);
  if (--calls_ == 0) changed_.Signal();
}

void CallLoop::Join() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(&mu_);
    if (joined_) return;
    joined_ = true;
    // Only the server's shutdown ends requested calls that never came: after it, the count
    // falls to zero once the running calls are answered.
    while (calls_ > 0) changed_.WaitFor(&mu_, kJoinCheck);
    draining_ = true;
    for (Parked* parked : parked_) parked->wake.Signal();
  }
  cq_->Shutdown();
  {
    MutexLock lock(&mu_);
    while (running_ > 0) changed_.WaitFor(&mu_, kJoinCheck);
    threads = std::move(threads_);
  }
  for (std::thread& t : threads) t.join();
  // The queue must be empty before it goes; it is unless no thread ever ran.
  Tag* tag = nullptr;
  bool ok = false;
  while (Next(&tag, &ok)) tag->Proceed(ok);
}

}  // namespace sdk::serve
