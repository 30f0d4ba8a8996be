// One memory budget for every call of the process.
//
// Bounds on a single query cannot stop many queries at once from taking all the memory the
// process may use: at that point the kernel ends the process and every panel of every user
// fails together. So each host call holds a claim on one process-wide budget and reserves what
// it will hold (an answer body as it arrives, a result before it is built) before allocating
// it; the claim gives everything back when it is dropped, which for a query is once its reply
// has been sent.
//
// Reservations that do not fit wait, in this order:
//   - a call that already holds part of the budget goes first: it is running and will give
//     its memory back once it is done, so letting it finish frees the most;
//   - other calls are served first come, first served;
//   - a small reservation (at most small_bytes) is admitted whenever it fits, so small
//     queries never queue behind a large one.
// A wait ends when the reservation fits, the call is cancelled or the deadline passes. A call
// that asks for more than the whole budget fails at once. When every call holding memory waits
// for more and none fits, the last of them to arrive gives way (its reservation fails), so
// that the others can finish.
//
// Thread-safe. A claim may outlive its budget object: both share the budget's state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/log/log.h"

namespace sdk {

struct MemoryBudgetStats {
  uint64_t budget = 0;
  uint64_t reserved = 0;  // held by calls now
  size_t waiting = 0;     // reservations waiting to fit
};

namespace internal {
struct BudgetState;
}

// What one host call holds of the budget.
class MemoryClaim {
 public:
  using Clock = std::chrono::steady_clock;

  ~MemoryClaim();
  MemoryClaim(const MemoryClaim&) = delete;
  MemoryClaim& operator=(const MemoryClaim&) = delete;

  // Reserves `bytes` more for this call, waiting while they do not fit. Fails with
  // kResourceExhausted when the call's total would pass the whole budget or the call gives
  // way, with kCancelled when `ctx` is cancelled and with kDeadlineExceeded when `deadline`
  // passes while waiting; the texts name the setting and the sizes. What failed to be
  // reserved is not held.
  Status Reserve(const Context& ctx, uint64_t bytes,
                 std::optional<Clock::time_point> deadline = std::nullopt);

  // Bytes this call holds.
  uint64_t held() const;

 private:
  friend class MemoryBudget;
  explicit MemoryClaim(std::shared_ptr<internal::BudgetState> state) : state_(std::move(state)) {}

  const std::shared_ptr<internal::BudgetState> state_;
  uint64_t held_ = 0;  // guarded by the state's lock
};

class MemoryBudget {
 public:
  // `setting` names where the budget comes from; errors show it.
  explicit MemoryBudget(uint64_t bytes, std::string setting = "query_memory_budget");

  uint64_t bytes() const;
  MemoryBudgetStats Stats() const;
  // A claim holding nothing yet, for one call.
  std::shared_ptr<MemoryClaim> NewClaim() const;

 private:
  std::shared_ptr<internal::BudgetState> state_;
};

// The memory the process may use: the memory limit of its cgroup (v2 or v1, the lowest along
// its path) when one is set, and physical memory otherwise.
uint64_t ProcessMemoryLimit();

// The plugin setting "[plugin.<id>] query_memory_budget", which the host passes as
// GF_PLUGIN_QUERY_MEMORY_BUDGET (bytes); by default a quarter of ProcessMemoryLimit(). A value
// that is not a positive integer keeps the default and is logged at Warn. `getenv` is for tests.
uint64_t MemoryBudgetFromEnv(const Logger& logger,
                             const std::function<const char*(const char*)>& getenv = nullptr);

// Reserves on the call's claim (Context::memory_claim); nothing to do when it has none.
inline Status ReserveMemory(const Context& ctx, uint64_t bytes,
                            std::optional<MemoryClaim::Clock::time_point> deadline = std::nullopt) {
  if (ctx.memory_claim() == nullptr || bytes == 0) return Ok();
  return ctx.memory_claim()->Reserve(ctx, bytes, deadline);
}

}  // namespace sdk
