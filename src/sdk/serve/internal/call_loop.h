// CallLoop: the threads that serve the plugin's gRPC calls from one completion queue. A
// thread that takes an event from the queue handles it itself: the thread that received a
// call runs its handler, with no hand-off to another thread, while fewer than max_handlers
// handlers run. A call that arrives when that many run waits, in arrival order, for the first
// handler thread to finish: calls beyond the bound queue, none is refused.
//
// Handlers may block (a downstream request, a large query). So that blocked handlers never
// hold up the queue's other events (a host's cancel, the end of an answer, the next arrival),
// a thread about to run a handler starts another one whenever none would be left waiting on
// the queue; threads beyond a few idle ones end. So there are at most max_handlers + kMaxIdle
// + 1 threads. Every wait sleeps until it is woken: on the queue, or on a condition variable.
#pragma once

#include <absl/base/thread_annotations.h>
#include <grpcpp/completion_queue.h>

#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/core/mutex.h"

namespace sdk::serve {

// Something waiting for a completion queue event; the tag given to gRPC. Whoever starts an
// operation with a tag calls HandOffTag (tsan_handoff.h) on it first.
class Tag {
 public:
  virtual ~Tag() = default;
  // ok: gRPC's success flag of the event.
  virtual void Proceed(bool ok) = 0;
  // Whether Proceed may block (it runs a handler). Other events take microseconds and need
  // no other thread to stand in while they run.
  virtual bool MayBlock() const { return false; }
};

class CallLoop {
 public:
  // max_handlers: how many handlers may run at once (at least one).
  CallLoop(std::unique_ptr<grpc::ServerCompletionQueue> cq, int max_handlers);
  ~CallLoop();  // Join()s

  CallLoop(const CallLoop&) = delete;
  CallLoop& operator=(const CallLoop&) = delete;

  grpc::ServerCompletionQueue* cq() const { return cq_.get(); }

  // Starts the first thread.
  void Start();
  // Shuts the queue down (after the server's own shutdown: nothing may be requested on it
  // any more), lets the threads drain it and waits for them. Waits first for every call
  // object to end: a handler still running after the server's shutdown (cancelled, about to
  // return) must still be able to send its answer on the queue.
  void Join();

  // Calls waiting for a place to run their handler.
  int queued();

  // Kept by every call object from its request to its end.
  void CallOpened();
  void CallClosed();

 private:
  // An event whose handler waits for a free place.
  struct Queued {
    Tag* tag;
    bool ok;
  };

  void Spawn() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ReapFinished() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Run();
  // Takes the next event; false once the queue is shut down and empty.
  bool Next(Tag** tag, bool* ok);
  // Whether this thread runs the handler of the event it took: else the event is queued.
  // Starts a thread to take events meanwhile when none would be left.
  bool TakePlace(Tag* tag, bool ok) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Runs the handler, then those queued meanwhile, and gives the place back.
  void RunHandlers(Tag* tag, bool ok);
  // Whether this thread, done with an event, ends rather than wait for the next.
  bool EndIdle() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Idle threads kept beyond the one that must wait: enough for short bursts without
  // starting threads on every call.
  static constexpr int kMaxIdle = 2;

  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  const int max_handlers_;
  Mutex mu_;
  CondVar changed_;                        // running_ or calls_ fell to zero
  int waiting_ ABSL_GUARDED_BY(mu_) = 0;   // threads in or about to enter cq_->Next
  int running_ ABSL_GUARDED_BY(mu_) = 0;   // threads started and not yet ended
  int handlers_ ABSL_GUARDED_BY(mu_) = 0;  // threads running handlers
  int calls_ ABSL_GUARDED_BY(mu_) = 0;     // call objects alive
  std::deque<Queued> queued_ ABSL_GUARDED_BY(mu_);
  bool draining_ ABSL_GUARDED_BY(mu_) = false;
  bool joined_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread::id> finished_ ABSL_GUARDED_BY(mu_);  // ended, not yet joined
};

}  // namespace sdk::serve
