#include "sdk/context/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string_view>
#include <utility>

#include "sdk/core/mutex.h"

namespace sdk {
namespace internal {

// A reservation waiting to fit.
struct Waiter {
  uint64_t* held;  // the claim's
  uint64_t bytes;
  bool holder;  // the claim held memory when it began to wait
  bool small;
  bool admitted = false;
  bool gave_way = false;
};

struct BudgetState {
  BudgetState(uint64_t total, std::string setting)
      : total(total),
        small_bytes(std::min<uint64_t>(total / 64, uint64_t{1} << 20)),
        setting(std::move(setting)) {}

  const uint64_t total;
  const uint64_t small_bytes;
  const std::string setting;

  mutable Mutex mu;
  CondVar changed;
  uint64_t reserved ABSL_GUARDED_BY(mu) = 0;
  // Claims holding memory that are not waiting: they will give it back by themselves.
  size_t running_holders ABSL_GUARDED_BY(mu) = 0;
  std::list<Waiter*> queue ABSL_GUARDED_BY(mu);  // in order of arrival

  bool Fits(uint64_t bytes) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    return bytes <= total - reserved;
  }

  // `waiting_holder`: the claim held memory and stopped running to wait.
  void Grant(uint64_t* held, uint64_t bytes, bool waiting_holder)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (*held == 0 || waiting_holder) ++running_holders;
    reserved += bytes;
    *held += bytes;
  }

  static bool Pending(const Waiter* w) { return !w->admitted && !w->gave_way; }

  // Whether a reservation arriving now may skip the queue.
  bool AdmitsAtOnce(uint64_t bytes, bool holder) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (!Fits(bytes)) return false;
    if (holder || bytes <= small_bytes) return true;
    for (const Waiter* w : queue) {
      if (Pending(w) && (w->holder || !w->small)) return false;
    }
    return true;
  }

  // Admits the waiters that fit now, in the order the header gives; when nothing can move and
  // nobody running will give memory back, the last waiting holder gives way.
  void Pump() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    bool woke = false;
    for (bool again = true; again;) {
      again = false;
      bool blocked = false;  // a waiter that goes before large newcomers does not fit
      for (Waiter* w : queue) {
        if (!Pending(w) || !w->holder) continue;
        if (Fits(w->bytes)) {
          Admit(w);
          again = woke = true;
        } else {
          blocked = true;
        }
      }
      for (Waiter* w : queue) {
        if (!Pending(w) || w->holder) continue;
        if (Fits(w->bytes) && (w->small || !blocked)) {
          Admit(w);
          again = woke = true;
        } else if (!w->small) {
          blocked = true;
        }
      }
    }
    if (running_holders == 0) {
      for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (Pending(*it) && (*it)->holder) {
          (*it)->gave_way = true;
          ++running_holders;  // it goes on, to fail its query and give its memory back
          woke = true;
          break;
        }
      }
    }
    if (woke) changed.SignalAll();
  }

  void Admit(Waiter* w) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    Grant(w->held, w->bytes, w->holder);
    w->admitted = true;
  }

  size_t Waiting() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    size_t n = 0;
    for (const Waiter* w : queue) n += Pending(w) ? 1 : 0;
    return n;
  }
};

}  // namespace internal

namespace {

using internal::BudgetState;
using internal::Waiter;

// The longest single wait: changes, the cancel and the deadline wake it earlier.
constexpr std::chrono::milliseconds kLongWait{60'000};

// What the budget holds now, for the texts of a wait that ended without memory.
std::string Sizes(const BudgetState& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mu) {
  return "(" + std::to_string(s.reserved) + " of " + std::to_string(s.total) +
         " bytes reserved by running queries)";
}

}  // namespace

MemoryBudget::MemoryBudget(uint64_t bytes, std::string setting)
    : state_(std::make_shared<BudgetState>(bytes, std::move(setting))) {}

uint64_t MemoryBudget::bytes() const { return state_->total; }

MemoryBudgetStats MemoryBudget::Stats() const {
  MutexLock lock(&state_->mu);
  return {state_->total, state_->reserved, state_->Waiting()};
}

std::shared_ptr<MemoryClaim> MemoryBudget::NewClaim() const {
  return std::shared_ptr<MemoryClaim>(new MemoryClaim(state_));
}

MemoryClaim::~MemoryClaim() {
  BudgetState& s = *state_;
  MutexLock lock(&s.mu);
  if (held_ == 0) return;
  s.reserved -= held_;
  --s.running_holders;
  held_ = 0;
  s.Pump();
}

uint64_t MemoryClaim::held() const {
  MutexLock lock(&state_->mu);
  return held_;
}

Status MemoryClaim::Reserve(const Context& ctx, uint64_t bytes,
                            std::optional<Clock::time_point> deadline) {
  BudgetState& s = *state_;
  if (bytes == 0) return Ok();
  // What fits at once is granted at once, without the cost of a cancel registration.
  const auto at_once = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mu) -> std::optional<Status> {
    if (held_ > s.total || bytes > s.total - held_) {
      return Error::ResourceExhausted("query needs about " + std::to_string(held_ + bytes) +
                                      " bytes of memory, more than the whole " + s.setting +
                                      " of " + std::to_string(s.total) + " bytes");
    }
    if (!s.AdmitsAtOnce(bytes, held_ > 0)) return std::nullopt;
    s.Grant(&held_, bytes, false);
    return Ok();
  };
  {
    MutexLock lock(&s.mu);
    if (std::optional<Status> done = at_once()) return *done;
  }
  // Registered without the lock held: the callback takes it, and may run at once.
  const CancelSignal::Registration wake = ctx.OnCancel([&s] {
    MutexLock lock(&s.mu);
    s.changed.SignalAll();
  });

  MutexLock lock(&s.mu);
  if (std::optional<Status> done = at_once()) return *done;  // memory came back meanwhile
  const bool holder = held_ > 0;
  Waiter w{&held_, bytes, holder, bytes <= s.small_bytes};
  auto at = s.queue.insert(s.queue.end(), &w);
  if (holder) --s.running_holders;
  s.Pump();
  std::optional<Error> failed;
  while (!w.admitted) {
    if (w.gave_way) {
      failed = Error::ResourceExhausted(
          "query needs " + std::to_string(bytes) + " more bytes of memory while every query " +
          "holding part of the " + s.setting + " of " + std::to_string(s.total) +
          " bytes waits for more: this one gives way");
      break;
    }
    if (ctx.IsCancelled()) {
      failed = Error::Cancelled("context canceled while waiting for " + std::to_string(bytes) +
                                " bytes of the " + s.setting + " " + Sizes(s));
      break;
    }
    auto wait = kLongWait;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) {
        failed = Error::DeadlineExceeded("timed out waiting for " + std::to_string(bytes) +
                                         " bytes of the " + s.setting + " " + Sizes(s));
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    s.changed.WaitFor(&s.mu, wait);
  }
  s.queue.erase(at);
  if (failed) {
    // A holder that gave way was counted as running already.
    if (holder && !w.gave_way) ++s.running_holders;
    // Whoever waited behind this one may fit now.
    s.Pump();
    return *failed;
  }
  return Ok();
}

namespace {

// A whole decimal number of bytes; 0 when the text is not one.
uint64_t ParseBytes(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The lowest limit in `file` along the cgroup `path` and its ancestors under `root`; 0: none.
uint64_t LowestLimit(const std::string& root, std::string path, const char* file) {
  uint64_t lowest = 0;
  while (true) {
    const uint64_t limit = ParseBytes(ReadFirstLine(root + path + "/" + file));
    if (limit > 0 && (lowest == 0 || limit < lowest)) lowest = limit;
    if (path.empty() || path == "/") break;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
  return lowest;
}

uint64_t CgroupMemoryLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  uint64_t lowest = 0;
  while (std::getline(in, line)) {
    // "<id>:<controllers>:<path>"; v2 has id 0 and no controllers.
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    uint64_t limit = 0;
    if (line.starts_with("0::")) {
      limit = LowestLimit("/sys/fs/cgroup", path, "memory.max");  // "max" reads as none
    } else if (controllers == "memory" || controllers.starts_with("memory,") ||
               controllers.find(",memory") != std::string_view::npos) {
      limit = LowestLimit("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes");
    }
    if (limit > 0 && (lowest == 0 || limit < lowest)) lowest = limit;
  }
  return lowest;
}

}  // namespace

uint64_t ProcessMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  uint64_t physical = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * page : 0;
  if (physical == 0) physical = uint64_t{4} << 30;  // nothing to go by: a small machine's
  // v1 writes an unlimited group as a number near 2^63, which physical memory undercuts.
  const uint64_t cgroup = CgroupMemoryLimit();
  return cgroup > 0 && cgroup < physical ? cgroup : physical;
}

uint64_t MemoryBudgetFromEnv(const Logger& logger,
                             const std::function<const char*(const char*)>& getenv) {
  const char* text = getenv ? getenv("GF_PLUGIN_QUERY_MEMORY_BUDGET")
                            : std::getenv("GF_PLUGIN_QUERY_MEMORY_BUDGET");
  const uint64_t fallback = ProcessMemoryLimit() / 4;
  if (text == nullptr || *text == '\0') return fallback;
  const uint64_t value = ParseBytes(text);
  if (value == 0) {
    logger.Warn("Ignoring invalid GF_PLUGIN_QUERY_MEMORY_BUDGET", "value", std::string_view(text),
                "default", fallback);
    return fallback;
  }
  return value;
}

}  // namespace sdk
