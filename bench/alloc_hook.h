// Counts heap allocations and tracks the peak of bytes in use by replacing the global
// operator new and delete. Include from exactly one source file of a benchmark executable (the
// replacement functions are defined here, not declared).
//
// The counters are process-wide atomics: a stage measured with AllocScope must not overlap
// another thread's allocations if its figures are to be read as that stage's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

struct AllocCounters {
  std::atomic<int64_t> in_use{0};
  std::atomic<int64_t> peak{0};
  std::atomic<int64_t> count{0};
};

inline AllocCounters& Counters() {
  static AllocCounters counters;
  return counters;
}

inline void Account(int64_t delta) {
  AllocCounters& c = Counters();
  const int64_t now = c.in_use.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = c.peak.load(std::memory_order_relaxed);
  while (now > peak && !c.peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// The allocations made and the peak heap above the starting level between construction and
// the calls of the accessors.
class AllocScope {
 public:
  AllocScope() {
    AllocCounters& c = Counters();
    base_ = c.in_use.load();
    c.peak.store(base_);
    count_ = c.count.load();
  }
  int64_t allocations() const { return Counters().count.load() - count_; }
  int64_t peak_bytes() const { return Counters().peak.load() - base_; }

 private:
  int64_t base_ = 0;
  int64_t count_ = 0;
};

}  // namespace bench

// Each block carries its size in a 16-byte header (keeping 16-byte alignment) so that delete
// can account for it. Kept out of line: inlined into callers, GCC would see malloc'd blocks
// reach operator delete and warn about mismatched pairs that are not.
__attribute__((noinline)) void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  bench::Counters().count.fetch_add(1, std::memory_order_relaxed);
  bench::Account(static_cast<int64_t>(n));
  return static_cast<char*>(p) + 16;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  bench::Account(-static_cast<int64_t>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
