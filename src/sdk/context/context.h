// Context of one host call: its logger (with the attributes added so far), cancellation,
// the signed-in user and the headers that header forwarding may pass downstream.
//
// A Context is an immutable value; the With* methods return a changed copy. Copies share
// the cancellation state, so a copy handed to a downstream request sees the call's cancel.
// Cancellation is one CancelSignal: whoever waits registers to be woken by it, nobody has to
// poll. Safe to read from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/context/cancel_signal.h"
#include "sdk/log/log.h"

namespace sdk {

class BufferPool;
class MemoryClaim;

// The signed-in user of a call.
struct User {
  std::string login;
  std::string name;
  std::string email;
  std::string role;
};

// Header name and value pairs, in order; a name with several values occurs several times.
using Headers = std::vector<std::pair<std::string, std::string>>;

class Context {
 public:
  // A context that is never cancelled, without user and forwarded headers.
  explicit Context(Logger logger) : logger_(std::move(logger)) {}

  const Logger& logger() const { return logger_; }
  // A copy whose logger carries key = value on every line.
  Context WithLogAttr(std::string key, LogValue value) const;

  // True once the host has cancelled the call. Cheap; may be checked often.
  bool IsCancelled() const { return signal_ && signal_->IsCancelled(); }
  // A copy that is cancelled when `signal` fires, or when this one is.
  Context WithCancelSignal(std::shared_ptr<CancelSignal> signal) const;
  // Runs `fn` once when this context is cancelled, until the registration is dropped (at
  // once when it already is). A context that is never cancelled gives an empty
  // registration.
  CancelSignal::Registration OnCancel(std::function<void()> fn) const;

  const std::optional<User>& user() const { return user_; }
  Context WithUser(std::optional<User> user) const;

  // Headers the host passed with the call that header forwarding may add to outgoing requests.
  const Headers& forward_headers() const { return *forward_headers_; }
  Context WithForwardHeaders(Headers headers) const;

  // Largest answer body, in bytes, that the host allows HTTP requests of this call to read
  // (the Grafana administrator's response limit); 0 = none set by the host.
  int64_t response_limit() const { return response_limit_; }
  Context WithResponseLimit(int64_t bytes) const;

  // The plugin's own bound on an answer body read during this call, counted after decoding,
  // and the name of the setting it comes from, which the error shows; 0 = none. Applies
  // beside response_limit: the smaller one decides.
  int64_t answer_limit() const { return answer_limit_; }
  const std::string& answer_limit_name() const { return answer_limit_name_; }
  Context WithAnswerLimit(int64_t bytes, std::string name) const;

  // The call's claim on the process's memory budget (memory_budget.h), shared by the copies;
  // null when the call is not bounded by one.
  MemoryClaim* memory_claim() const { return memory_claim_.get(); }
  const std::shared_ptr<MemoryClaim>& shared_memory_claim() const { return memory_claim_; }
  Context WithMemoryClaim(std::shared_ptr<MemoryClaim> claim) const;

  // Where the call's large buffers (answer bodies, frame fields) come from and go back to,
  // so that a series of calls reuses resident memory; null: the allocator. The pool outlives
  // every call.
  BufferPool* buffers() const { return buffers_; }
  Context WithBuffers(BufferPool* buffers) const;

 private:
  Logger logger_;
  std::shared_ptr<CancelSignal> signal_;
  // When signal_ stands for two signals, what makes either one fire it; kept by the copies.
  std::shared_ptr<const void> signal_links_;
  std::optional<User> user_;
  std::shared_ptr<const Headers> forward_headers_ = std::make_shared<const Headers>();
  int64_t response_limit_ = 0;
  int64_t answer_limit_ = 0;
  std::string answer_limit_name_;
  std::shared_ptr<MemoryClaim> memory_claim_;
  BufferPool* buffers_ = nullptr;
};

}  // namespace sdk
