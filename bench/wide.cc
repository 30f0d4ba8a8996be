// Long-to-wide conversion of 100,000 rows with 2 label fields and 100 label combinations
// (1,000 times x 100 combinations, one float64 value field), and the stable time sort of the
// same frame shuffled. Reports time per row and the peak of heap bytes in use during the
// operation above what was in use before it (counted by replacing the global allocator).
#include "sdk/frame/wide.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "sdk/frame/frame.h"

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};

void Account(int64_t delta) {
  const int64_t now = g_in_use.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Each block carries its size in a 16-byte header so that delete can account for it.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  Account(static_cast<int64_t>(n));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  Account(-static_cast<int64_t>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr size_t kTimes = 1000;
constexpr size_t kHosts = 10;
constexpr size_t kRegions = 10;
constexpr size_t kRows = kTimes * kHosts * kRegions;

sdk::Frame LongFrame(bool shuffled) {
  std::vector<size_t> order(kRows);
  for (size_t i = 0; i < kRows; ++i) order[i] = i;
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  sdk::Frame f;
  f.name = "long";
  f.fields.push_back(sdk::Field::Nullable("time_bucket", sdk::FieldType::kTime, kRows));
  f.fields.push_back(sdk::Field::Nullable("HOST", sdk::FieldType::kString, kRows));
  f.fields.push_back(sdk::Field::Nullable("REGION", sdk::FieldType::kString, kRows));
  f.fields.push_back(sdk::Field::Nullable("AVG(CPU)", sdk::FieldType::kFloat64, kRows));
  for (size_t r = 0; r < kRows; ++r) {
    const size_t i = order[r];
    const size_t t = i / (kHosts * kRegions);
    const size_t combo = i % (kHosts * kRegions);
    f.fields[0].Set(r, sdk::Time{static_cast<int64_t>(t) * 60'000'000'000});
    f.fields[1].Set(r, "host-" + std::to_string(combo / kRegions));
    f.fields[2].Set(r, "region-" + std::to_string(combo % kRegions));
    if (i % 13 != 0) f.fields[3].Set(r, static_cast<double>(i) * 0.25);
  }
  return f;
}

void BM_LongToWide(benchmark::State& state) {
  const sdk::Frame f = LongFrame(false);
  int64_t peak = 0;
  size_t wide_fields = 0;
  for (auto _ : state) {
    const int64_t base = g_in_use.load();
    g_peak.store(base);
    auto wide = sdk::LongToWide(f);
    peak = std::max(peak, g_peak.load() - base);
    if (!wide.ok()) state.SkipWithError(wide.error().message().c_str());
    wide_fields = wide.ok() ? wide->fields.size() : 0;
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["wide_fields"] = static_cast<double>(wide_fields);
}
BENCHMARK(BM_LongToWide)->Unit(benchmark::kMillisecond);

void BM_SortByTime(benchmark::State& state) {
  const sdk::Frame shuffled = LongFrame(true);
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sdk::Frame f = shuffled;
    state.ResumeTiming();
    const int64_t base = g_in_use.load();
    g_peak.store(base);
    sdk::SortByTime(f);
    peak = std::max(peak, g_peak.load() - base);
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_SortByTime)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
