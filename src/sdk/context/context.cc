#include "sdk/context/context.h"

namespace sdk {

Context Context::WithLogAttr(std::string key, LogValue value) const {
  Context copy = *this;
  copy.logger_ = logger_.With(std::move(key), std::move(value));
  return copy;
}

Context Context::WithCancel(std::function<bool()> is_cancelled) const {
  Context copy = *this;
  if (cancelled_) {
    auto outer = cancelled_;
    copy.cancelled_ = std::make_shared<const std::function<bool()>>(
        [outer, inner = std::move(is_cancelled)] { return (*outer)() || inner(); });
  } else {
    copy.cancelled_ = std::make_shared<const std::function<bool()>>(std::move(is_cancelled));
  }
  return copy;
}

Context Context::WithCancelSignal(std::shared_ptr<CancelSignal> signal) const {
  // One signal per context is all the serving layer needs; a second one is honoured as a
  // condition to poll rather than by merging callback lists.
  if (signal_) return WithCancel([signal = std::move(signal)] { return signal->IsCancelled(); });
  Context copy = *this;
  copy.signal_ = std::move(signal);
  return copy;
}

std::optional<CancelSignal::Registration> Context::OnCancel(std::function<void()> fn) const {
  if (cancelled_) return std::nullopt;
  if (!signal_) return CancelSignal::Registration();  // never cancelled
  return signal_->OnCancel(std::move(fn));
}

Context Context::WithUser(std::optional<User> user) const {
  Context copy = *this;
  copy.user_ = std::move(user);
  return copy;
}

Context Context::WithForwardHeaders(Headers headers) const {
  Context copy = *this;
  copy.forward_headers_ = std::make_shared<const Headers>(std::move(headers));
  return copy;
}

Context Context::WithResponseLimit(int64_t bytes) const {
  Context copy = *this;
  copy.response_limit_ = bytes > 0 ? bytes : 0;
  return copy;
}

Context Context::WithAnswerLimit(int64_t bytes, std::string name) const {
  Context copy = *this;
  copy.answer_limit_ = bytes > 0 ? bytes : 0;
  copy.answer_limit_name_ = bytes > 0 ? std::move(name) : std::string();
  return copy;
}

Context Context::WithMemoryClaim(std::shared_ptr<MemoryClaim> claim) const {
  Context copy = *this;
  copy.memory_claim_ = std::move(claim);
  return copy;
}

}  // namespace sdk
