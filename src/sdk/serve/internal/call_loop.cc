#include "sdk/serve/internal/call_loop.h"

#include <algorithm>
#include <utility>

#include "sdk/serve/internal/tsan_handoff.h"

namespace sdk::serve {

CallLoop::CallLoop(std::unique_ptr<grpc::ServerCompletionQueue> cq, int max_handlers)
    : cq_(std::move(cq)), max_handlers_(std::max(1, max_handlers)) {}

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

bool CallLoop::TakePlace(Tag* tag, bool ok) {
  if (handlers_ >= max_handlers_) {
    queued_.push_back({tag, ok});
    return false;
  }
  ++handlers_;
  // This thread may now block in a handler: someone must go on taking events.
  if (waiting_ == 0 && !draining_) {
    ReapFinished();
    Spawn();
  }
  return true;
}

void CallLoop::RunHandlers(Tag* tag, bool ok) {
  for (;;) {
    tag->Proceed(ok);
    MutexLock lock(&mu_);
    if (queued_.empty()) {
      --handlers_;
      return;
    }
    // The place this thread holds goes to the call that has waited longest.
    const Queued next = queued_.front();
    queued_.pop_front();
    tag = next.tag;
    ok = next.ok;
  }
}

bool CallLoop::EndIdle() {
  if (draining_ || waiting_ < kMaxIdle + 1) return false;
  --running_;  // others wait: never the last
  finished_.push_back(std::this_thread::get_id());
  return true;
}

void CallLoop::Run() {
  for (;;) {
    Tag* tag = nullptr;
    bool ok = false;
    const bool got = Next(&tag, &ok);
    // Asked before Proceed, which may end the call object.
    const bool may_block = got && tag->MayBlock();
    {
      MutexLock lock(&mu_);
      --waiting_;
      if (!got) {
        // The queue is shut down and empty.
        if (--running_ == 0) changed_.SignalAll();
        return;
      }
      if (may_block && !TakePlace(tag, ok)) {
        ++waiting_;
        continue;
      }
    }
    if (may_block) {
      RunHandlers(tag, ok);
    } else {
      tag->Proceed(ok);
    }
    MutexLock lock(&mu_);
    if (EndIdle()) return;
    ++waiting_;
  }
}

int CallLoop::queued() {
  MutexLock lock(&mu_);
  return static_cast<int>(queued_.size());
}

void CallLoop::CallOpened() {
  MutexLock lock(&mu_);
  ++calls_;
}

void CallLoop::CallClosed() {
  MutexLock lock(&mu_);
  if (--calls_ == 0) changed_.SignalAll();
}

void CallLoop::Join() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(&mu_);
    if (joined_) return;
    joined_ = true;
    // Only the server's shutdown ends requested calls that never came: after it, the count
    // falls to zero once the running and queued calls are answered.
    while (calls_ > 0) changed_.Wait(&mu_);
    draining_ = true;
  }
  cq_->Shutdown();
  {
    MutexLock lock(&mu_);
    while (running_ > 0) changed_.Wait(&mu_);
    threads = std::move(threads_);
  }
  for (std::thread& t : threads) t.join();
  // The queue must be empty before it goes; it is unless no thread ever ran.
  Tag* tag = nullptr;
  bool ok = false;
  while (Next(&tag, &ok)) tag->Proceed(ok);
}

}  // namespace sdk::serve
