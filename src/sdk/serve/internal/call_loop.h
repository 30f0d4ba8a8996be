// CallLoop: the threads that serve the plugin's gRPC calls from one completion queue. A
// thread that takes an event from the queue handles it itself, to the end: the thread that
// received a call runs its handler, with no hand-off to another thread.
//
// Handlers may block (a downstream request, a large query). So that a blocked handler never
// holds up other calls, a thread about to run a handler starts another one whenever none
// would be left waiting on the queue; threads beyond a few idle ones end. There is no upper
// limit, as with gRPC's synchronous server: concurrency per call is the host's to choose.
#pragma once

#include <absl/base/thread_annotations.h>
#include <grpcpp/completion_queue.h>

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
  explicit CallLoop(std::unique_ptr<grpc::ServerCompletionQueue> cq);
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

  // Kept by every call object from its request to its end.
  void CallOpened();
  void CallClosed();

 private:
  void Spawn() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void ReapFinished() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Run();
  // Takes the next event; false once the queue is shut down and empty.
  bool Next(Tag** tag, bool* ok);

  // Idle threads kept beyond the one that must wait: enough for short bursts without
  // starting threads on every call.
  static constexpr int kMaxIdle = 2;

  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  Mutex mu_;
  CondVar changed_;                       // running_ or calls_ fell
  int waiting_ ABSL_GUARDED_BY(mu_) = 0;  // threads in or about to enter cq_->Next
  int running_ ABSL_GUARDED_BY(mu_) = 0;  // threads started and not yet ended
  int calls_ ABSL_GUARDED_BY(mu_) = 0;    // call objects alive
  bool draining_ ABSL_GUARDED_BY(mu_) = false;
  bool joined_ ABSL_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread::id> finished_ ABSL_GUARDED_BY(mu_);  // ended, not yet joined
};

}  // namespace sdk::serve
