#include "sdk/serve/internal/call_loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "sdk/serve/internal/tsan_handoff.h"

namespace sdk::serve {

namespace {
// Join's waits re-check at least this often; the last change also signals them.
constexpr std::chrono::milliseconds kJoinCheck{50};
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
    {
      MutexLock lock(&mu_);
      --waiting_;
      if (!got) {
        // The queue is shut down and empty.
        --running_;
        changed_.Signal();
        return;
      }
      // This thread may now block in a handler: someone must go on taking events.
      if (waiting_ == 0 && !draining_ && tag->MayBlock()) {
        ReapFinished();
        Spawn();
      }
    }
    tag->Proceed(ok);
    MutexLock lock(&mu_);
    if (waiting_ >= kMaxIdle + 1 && !draining_) {
      --running_;
      finished_.push_back(std::this_thread::get_id());
      return;
    }
    ++waiting_;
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
