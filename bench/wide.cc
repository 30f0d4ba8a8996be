// Long-to-wide conversion of 100,000 rows with 2 label fields and 100 label combinations
// (1,000 times x 100 combinations, one float64 value field), and the stable time sort of the
// same frame shuffled. Reports time per row and the peak of heap bytes in use during the
// operation above what was in use before it and the number of heap allocations it made
// (counted by replacing the global allocator): a count that does not grow with the rows means
// no allocation per cell.
#include "sdk/frame/wide.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "alloc_hook.h"
#include "sdk/frame/frame.h"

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
  int64_t allocs = 0;
  size_t wide_fields = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    auto wide = sdk::LongToWide(f);
    peak = std::max(peak, scope.peak_bytes());
    allocs = scope.allocations();
    if (!wide.ok()) state.SkipWithError(wide.error().message().c_str());
    wide_fields = wide.ok() ? wide->fields.size() : 0;
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["wide_fields"] = static_cast<double>(wide_fields);
}
BENCHMARK(BM_LongToWide)->Unit(benchmark::kMillisecond);

void BM_SortByTime(benchmark::State& state) {
  const sdk::Frame shuffled = LongFrame(true);
  int64_t peak = 0;
  int64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sdk::Frame f = shuffled;
    state.ResumeTiming();
    bench::AllocScope scope;
    sdk::SortByTime(f);
    peak = std::max(peak, scope.peak_bytes());
    allocs = scope.allocations();
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_SortByTime)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
