// The time-series query's work inside the plugin, on the answer the end-to-end benchmark
// serves: 200,000 long rows (50 agents x 10 entities x 400 one-minute buckets) of
// time_bucket, originnode, ENTITY and AVG(CPU). Stages: reading the answer, grouping its rows
// by agent, gathering the 50 long frames (in time order), what is left of sorting them by
// time, long-to-wide, then the per-agent frames as a whole, Arrow encoding, and the whole
// chain with its peak heap and the time of each stage.
#include <chrono>

#include "datasource/frames/answer_fields.h"
#include "datasource/frames/time_series_frames.h"
#include "metrics_bodies.h"
#include "pipeline_common.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/frame/wide.h"

namespace {

constexpr uint32_t kAgents = 50;
constexpr uint32_t kEntities = 10;
constexpr uint32_t kBuckets = 400;
constexpr uint32_t kRows = kAgents * kEntities * kBuckets;

std::string SeriesBody() {
  return bench::TimeSeriesAnswer(kAgents, kEntities, kBuckets).SerializeAsString();
}

const std::string& Body() {
  static const std::string body = SeriesBody();
  return body;
}

// What the endpoint asks for with labels ORIGINNODE and ENTITY and AVG over CPU.
std::vector<std::string> RequestColumns() {
  return {"time_bucket", "originnode", "ENTITY", "AVG(CPU)"};
}

// The endpoint's response over the answer.
tessel::QueryResponse Response() {
  return bench::ResponseOf(bench::ReadAnswer(Body()), "BENCH", RequestColumns(), true);
}

// The long frames' columns: the request's without the agent's.
const std::vector<std::string> kFrameColumns = {"time_bucket", "ENTITY", "AVG(CPU)"};

std::vector<sdk::Frame> LongFrames(const tessel::QueryResponse& response,
                                   const tessel::AgentRows& g,
                                   const tessel::FrameLoggers& loggers) {
  tessel::AnswerCells cells;
  return tessel::AgentLongFrames(response, kFrameColumns, g, cells, loggers);
}

tessel::AgentRows Groups(const tessel::QueryResponse& response) {
  tessel::AnswerCells cells;
  return tessel::GroupAnswerRowsByAgent(*response.answer, cells);
}

void BM_ReadAnswer(benchmark::State& state) {
  for (auto _ : state) {
    bench::AllocScope scope;
    auto answer = bench::ReadAnswer(Body());
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["body_MB"] = static_cast<double>(Body().size()) / 1e6;
}
BENCHMARK(BM_ReadAnswer)->Unit(benchmark::kMillisecond);

void BM_GroupByAgent(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  for (auto _ : state) {
    bench::AllocScope scope;
    tessel::AgentRows g = Groups(response);
    bench::SetAllocCounters(state, scope);
    if (g.agents.size() != kAgents) state.SkipWithError("wrong agent count");
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GroupByAgent)->Unit(benchmark::kMillisecond);

void BM_BuildLongFrames(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  const tessel::AgentRows g = Groups(response);
  const tessel::FrameLoggers loggers = bench::QuietLoggers();
  for (auto _ : state) {
    bench::AllocScope scope;
    std::vector<sdk::Frame> frames = LongFrames(response, g, loggers);
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BuildLongFrames)->Unit(benchmark::kMillisecond);

// The long frames come out in time order: what is left of the sort is finding that out.
void BM_SortByTime(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  const std::vector<sdk::Frame> long_frames =
      LongFrames(response, Groups(response), bench::QuietLoggers());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<sdk::Frame> frames = long_frames;
    state.ResumeTiming();
    bench::AllocScope scope;
    for (auto& f : frames) sdk::SortByTime(f);
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortByTime)->Unit(benchmark::kMillisecond);

void BM_LongToWide(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  const std::vector<sdk::Frame> sorted =
      LongFrames(response, Groups(response), bench::QuietLoggers());
  size_t wide_fields = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    std::vector<sdk::Frame> wide;
    wide.reserve(sorted.size());
    for (const auto& f : sorted) {
      auto w = sdk::LongToWide(f);
      if (!w.ok()) {
        state.SkipWithError(w.error().message().c_str());
        break;
      }
      wide.push_back(std::move(w).value());
    }
    bench::SetAllocCounters(state, scope);
    wide_fields = wide.empty() ? 0 : wide.front().fields.size();
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["wide_fields"] = static_cast<double>(wide_fields);
}
BENCHMARK(BM_LongToWide)->Unit(benchmark::kMillisecond);

void BM_PerAgentFrames(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  const tessel::FrameLoggers loggers = bench::QuietLoggers();
  size_t frames_out = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    std::vector<sdk::Frame> frames = bench::Frames(response, loggers).value();
    bench::SetAllocCounters(state, scope);
    frames_out = frames.size();
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["frames"] = static_cast<double>(frames_out);
}
BENCHMARK(BM_PerAgentFrames)->Unit(benchmark::kMillisecond);

// The same with a buffer pool behind the answer, as the plugin runs it: the per-call scratch
// (answer cells, row lists) is then a pooled block taken back resident each iteration.
void BM_PerAgentFramesPooled(benchmark::State& state) {
  sdk::BufferPool pool;
  const tessel::FrameOptions options{.buffers = &pool};
  const tessel::QueryResponse response =
      bench::ResponseOf(bench::ReadAnswer(Body()), "BENCH", RequestColumns(), true);
  const tessel::FrameLoggers loggers = bench::QuietLoggers();
  for (auto _ : state) {
    bench::AllocScope scope;
    std::vector<sdk::Frame> frames = bench::Frames(response, loggers, options).value();
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PerAgentFramesPooled)->Unit(benchmark::kMillisecond);

void BM_EncodeArrow(benchmark::State& state) {
  const std::vector<sdk::Frame> frames = bench::Frames(Response(), bench::QuietLoggers()).value();
  size_t bytes = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    bytes = 0;
    for (const auto& f : frames) bytes += sdk::EncodeArrowFile(f).size();
    bench::SetAllocCounters(state, scope);
  }
  state.counters["arrow_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodeArrow)->Unit(benchmark::kMillisecond);

// Reading the answer, frames (grouping, gathering, long-to-wide), Arrow and the reply's
// serialization, each input dropped when the plugin drops it.
void BM_WholeChain(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  static const char* const kNames[] = {"read_ms", "frames_ms", "arrow_ms", "reply_ms"};
  double ms[4] = {};
  int64_t peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    Clock::time_point t[5];
    t[0] = Clock::now();
    std::vector<sdk::Frame> frames;
    {
      auto answer = bench::ReadAnswer(Body());
      t[1] = Clock::now();
      const tessel::QueryResponse response =
          bench::ResponseOf(std::move(answer), "BENCH", RequestColumns(), true);
      frames = bench::Frames(response, bench::QuietLoggers()).value();
    }
    t[2] = Clock::now();
    std::vector<std::string> files;
    for (const auto& f : frames) files.push_back(sdk::EncodeArrowFile(f));
    frames.clear();
    t[3] = Clock::now();
    bytes = bench::SerializeForGrpc(bench::ReplyOf(std::move(files)));
    t[4] = Clock::now();
    peak = std::max(peak, scope.peak_bytes());
    for (int k = 0; k < 4; ++k) {
      ms[k] += std::chrono::duration<double, std::milli>(t[k + 1] - t[k]).count();
    }
  }
  const double n = static_cast<double>(state.iterations());
  for (int k = 0; k < 4; ++k) state.counters[kNames[k]] = ms[k] / n;
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_WholeChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::BenchMain(argc, argv, {{"series", &SeriesBody}}); }
