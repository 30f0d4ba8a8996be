// How each method's calls are taken from gRPC and run on the CallLoop: one call object per
// call, requested ahead so that gRPC can match an incoming call at once. When a call
// arrives, the next one of its method is requested and the handler runs right there, on the
// thread that took the arrival; its answer is then sent without waiting.
//
// A call object ends itself after its last event: the arrival when it never started, else
// the last of the handler's return, the end of its answer and gRPC's done notification. The
// done notification is also where a cancellation by the host (or by a stopping server) is
// seen; it fires the call's CancelSignal, which wakes a handler waiting on an HTTP peer.
//
// Arrivals of methods that run a handler count against the loop's bound on handlers (they
// may queue); the methods the plugin layer answers itself in microseconds are quick: they
// run at once on the thread that takes them.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/async_unary_call.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "sdk/context/cancel_signal.h"
#include "sdk/core/mutex.h"
#include "sdk/serve/internal/call_loop.h"
#include "sdk/serve/internal/grpc_services.h"
#include "sdk/serve/internal/tsan_handoff.h"

namespace sdk::serve {

// The parts every call has: its gRPC context, cancellation and the count of events still due.
class CallBase {
 public:
  CallBase(const CallBase&) = delete;
  CallBase& operator=(const CallBase&) = delete;

 protected:
  CallBase(const CallEnv* env, CallLoop* loop) : env_(env), loop_(loop) {
    loop_->CallOpened();
    HandOffTag(&done_);
    ctx_.AsyncNotifyWhenDone(&done_);
  }
  virtual ~CallBase() { loop_->CallClosed(); }

  // The arrival failed (the server is shutting down): no answer and no done notification
  // will come.
  void NeverStarted() { Unref(3); }
  // The last reference deletes the call; the atomic's ordering puts everything each thread
  // did to the call (inside gRPC's inline code too) before its destruction.
  void Unref(int n = 1) {
    if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
  }

  // A Tag that calls back into the call.
  template <typename Call>
  class Event final : public Tag {
   public:
    Event(Call* call, void (Call::*fn)(bool), bool may_block = false)
        : call_(call), fn_(fn), may_block_(may_block) {}
    void Proceed(bool ok) override { (call_->*fn_)(ok); }
    bool MayBlock() const override { return may_block_; }

   private:
    Call* call_;
    void (Call::*fn_)(bool);
    const bool may_block_;
  };

  const CallEnv* env_;
  CallLoop* const loop_;
  grpc::ServerContext ctx_;
  const CallCancel cancel_ = std::make_shared<CancelSignal>();

 private:
  void OnDone(bool) {
    if (ctx_.IsCancelled()) cancel_->Cancel();
    Unref();
  }

  // The handler's return, the answer's end and the done notification. All are counted from
  // the start: gRPC arms the notification while it hands over the arrival, so a call
  // cancelled at once can have its notification handled on another thread before its
  // arrival is.
  std::atomic<int> refs_{3};
  Event<CallBase> done_{this, &CallBase::OnDone};
};

// A method with one request and one reply.
template <typename Request, typename Reply>
class UnaryCall final : public CallBase {
 public:
  using Responder = grpc::ServerAsyncResponseWriter<Reply>;
  struct Method {
    // Asks gRPC for the next call of this method (the generated Request<Name> function).
    std::function<void(grpc::ServerContext*, Request*, Responder*, grpc::ServerCompletionQueue*,
                       Tag*)>
        request;
    grpc::Status (*handle)(const CallEnv&, const CallCancel&, Request&, Reply*);
    // Answered without blocking and outside the bound on handlers.
    bool quick = false;
  };

  // Requests the first call; the object lives on by itself from here.
  static void Listen(const Method* method, const CallEnv* env, CallLoop* loop) {
    auto* call = new UnaryCall(method, env, loop);
    HandOffTag(&call->arrived_);
    method->request(&call->ctx_, &call->request_, &call->responder_, loop->cq(), &call->arrived_);
  }

 private:
  UnaryCall(const Method* method, const CallEnv* env, CallLoop* loop)
      : CallBase(env, loop), method_(method) {}

  void OnArrived(bool ok) {
    if (!ok) return NeverStarted();
    Listen(method_, env_, loop_);
    const grpc::Status status = method_->handle(*env_, cancel_, request_, &reply_);
    HandOffTag(&finished_);
    responder_.Finish(reply_, status, &finished_);
    Unref();
  }
  void OnFinished(bool) { Unref(); }

  const Method* method_;
  Request request_;
  Reply reply_;
  Responder responder_{&ctx_};
  Event<UnaryCall> arrived_{this, &UnaryCall::OnArrived, /*may_block=*/!method_->quick};
  Event<UnaryCall> finished_{this, &UnaryCall::OnFinished};
};

// A method with one request and a stream of replies.
template <typename Request, typename Message>
class StreamingCall final : public CallBase {
 public:
  using Writer = grpc::ServerAsyncWriter<Message>;
  struct Method {
    std::function<void(grpc::ServerContext*, Request*, Writer*, grpc::ServerCompletionQueue*, Tag*)>
        request;
    grpc::Status (*handle)(const CallEnv&, const CallCancel&, Request&, MessageWriter<Message>&);
    // Hold each message back until the next one or the end, so that a one-message answer
    // goes out together with the status in one write. For answers, not for live streams.
    bool hold_last = false;
  };

  static void Listen(const Method* method, const CallEnv* env, CallLoop* loop) {
    auto* call = new StreamingCall(method, env, loop);
    HandOffTag(&call->arrived_);
    method->request(&call->ctx_, &call->request_, &call->writer_, loop->cq(), &call->arrived_);
  }

 private:
  // Writes from the handler's thread, which waits for each write to complete: gRPC allows
  // one outstanding write per call. The completion comes through another loop thread.
  class BlockingWriter final : public MessageWriter<Message> {
   public:
    BlockingWriter(Writer* writer, bool hold_last) : writer_(writer), hold_last_(hold_last) {}

    bool Write(Message message) override {
      if (!hold_last_) return WriteNow(message);
      if (held_ && !WriteNow(*held_)) return false;
      held_ = std::move(message);
      return true;
    }

    // The message is serialised before this returns: it need not outlive the call.
    void Finish(const grpc::Status& status, Tag* tag) {
      HandOffTag(tag);
      if (held_) {
        writer_->WriteAndFinish(*held_, grpc::WriteOptions(), status, tag);
      } else {
        writer_->Finish(status, tag);
      }
    }

   private:
    class Wrote final : public Tag {
     public:
      void Proceed(bool ok) override {
        MutexLock lock(&mu_);
        ok_ = ok;
        done_ = true;
        cv_.Signal();
      }
      bool Wait() {
        MutexLock lock(&mu_);
        while (!done_) cv_.Wait(&mu_);
        done_ = false;
        return ok_;
      }

     private:
      Mutex mu_;
      CondVar cv_;
      bool done_ ABSL_GUARDED_BY(mu_) = false;
      bool ok_ ABSL_GUARDED_BY(mu_) = false;
    };

    bool WriteNow(const Message& message) {
      if (broken_) return false;
      HandOffTag(&wrote_);
      writer_->Write(message, &wrote_);
      broken_ = !wrote_.Wait();
      return !broken_;
    }

    Writer* writer_;
    const bool hold_last_;
    std::optional<Message> held_;
    bool broken_ = false;
    Wrote wrote_;
  };

  StreamingCall(const Method* method, const CallEnv* env, CallLoop* loop)
      : CallBase(env, loop), method_(method) {}

  void OnArrived(bool ok) {
    if (!ok) return NeverStarted();
    Listen(method_, env_, loop_);
    {
      BlockingWriter out(&writer_, method_->hold_last);
      const grpc::Status status = method_->handle(*env_, cancel_, request_, out);
      out.Finish(status, &finished_);
    }
    Unref();
  }
  void OnFinished(bool) { Unref(); }

  const Method* method_;
  Request request_;
  Writer writer_{&ctx_};
  Event<StreamingCall> arrived_{this, &StreamingCall::OnArrived, /*may_block=*/true};
  Event<StreamingCall> finished_{this, &StreamingCall::OnFinished};
};

}  // namespace sdk::serve
