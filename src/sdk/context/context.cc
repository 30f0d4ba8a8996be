/*
 * Derives changed contexts by copying the whole value and replacing the parts concerned, so the
 * source stays as it was. Copies share signals, headers and the memory claim through shared
 * pointers.
 */
#include "sdk/context/context.h"

namespace sdk {

Context Context::WithLogAttr(std::string key, LogValue value) const {
  Context copy = *this;
  copy.logger_ = logger_.With(std::move(key), std::move(value));
  return copy;
}

Context Context::WithCancelSignal(std::shared_ptr<CancelSignal> signal) const {
  Context copy = *this;
  if (!signal_) {
    copy.signal_ = std::move(signal);
    return copy;
  }
  // Already cancellable: the copy gets a signal of its own that either of the two fires, so
  // that a wait on the copy is still woken, never polled.
  struct Links {
    std::shared_ptr<const void> outer;
    CancelSignal::Registration from_this;
    CancelSignal::Registration from_given;
  };
  auto either = std::make_shared<CancelSignal>();
  auto links = std::make_shared<Links>();
  // Keeps earlier links alive when signals are stacked: with A and B joined into E1, then E1 and C
  // into E2, A still reaches E2 through E1 after the intermediate context is gone.
  links->outer = signal_links_;
  // Weak, so the callbacks stored in the two source signals do not prolong the joined signal's
  // life.
  const std::weak_ptr<CancelSignal> target = either;
  auto fire = [target] {
    if (auto s = target.lock()) s->Cancel();
  };
  // If a source has already fired, this runs fire at once and the copy starts out cancelled; a
  // second firing finds the flag set and does nothing.
  links->from_this = signal_->OnCancel(fire);
  links->from_given = signal->OnCancel(fire);
  copy.signal_ = std::move(either);
  copy.signal_links_ = std::move(links);
  return copy;
}

CancelSignal::Registration Context::OnCancel(std::function<void()> fn) const {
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
  // Zero and negative values both mean no limit, so -1 is stored as 0.
  copy.response_limit_ = bytes > 0 ? bytes : 0;
  return copy;
}

Context Context::WithAnswerLimit(int64_t bytes, std::string name) const {
  Context copy = *this;
  copy.answer_limit_ = bytes > 0 ? bytes : 0;
  // The name is dropped together with the limit.
  copy.answer_limit_name_ = bytes > 0 ? std::move(name) : std::string();
  return copy;
}

Context Context::WithMemoryClaim(std::shared_ptr<MemoryClaim> claim) const {
  Context copy = *this;
  copy.memory_claim_ = std::move(claim);
  return copy;
}

Context Context::WithBuffers(BufferPool* buffers) const {
  Context copy = *this;
  copy.buffers_ = buffers;
  return copy;
}

}  // namespace sdk
