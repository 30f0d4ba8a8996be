// The time-series query's work inside the plugin, on the answer the end-to-end benchmark
// serves: 200,000 long rows (50 agents x 10 entities x 400 one-minute buckets) of
// time_bucket, originnode, ENTITY and AVG(CPU). Stages: reading the answer and turning the
// requested columns into rows, grouping the
// rows by agent, building the 50 long frames, sorting them by time, long-to-wide, then
// getPerAgentTimeSeriesFrames as a whole, Arrow encoding, and the whole chain with its peak
// heap and the time of each stage.
#include <chrono>
#include <string_view>
#include <unordered_map>

#include "datasource/endpoints/answer_fields.h"
#include "datasource/endpoints/time_series.h"
#include "metrics_bodies.h"
#include "pipeline_common.h"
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

// The rows of the requested columns, as the per-agent frames are built from them.
tessel::RowSet RequestedRows(const std::shared_ptr<const tessel::MetricsAnswer>& answer) {
  const std::vector<std::string> columns = RequestColumns();
  return tessel::RowsFromAnswer(answer,
                                std::vector<std::string_view>(columns.begin(), columns.end()));
}

// The endpoint's response, with those rows next to the answer for the stage benchmarks.
tessel::QueryResponse Response() {
  tessel::QueryResponse r =
      bench::ResponseOf(bench::ReadAnswer(Body()), "BENCH", RequestColumns(), true);
  r.rows = std::make_shared<const tessel::RowSet>(RequestedRows(r.answer));
  return r;
}

struct Groups {
  std::vector<std::string> agents;
  std::vector<std::vector<size_t>> rows;
};

// The grouping step of getPerAgentTimeSeriesFrames, written out so that it can be timed on
// its own: the agent of a row is its text "originnode" cell, agents in first-seen order.
Groups GroupByAgent(const tessel::RowSet& rows) {
  const tessel::Column* agent_column = nullptr;
  for (const auto& c : rows.columns()) {
    if (c.name == "originnode") agent_column = &c;
  }
  Groups g;
  std::unordered_map<std::string_view, size_t> index;
  for (size_t r = 0; r < rows.row_count(); ++r) {
    std::string_view agent;
    if (agent_column != nullptr && agent_column->IsValid(r) &&
        agent_column->kind == tessel::CellKind::kString) {
      agent = agent_column->texts[r];
    }
    auto [it, inserted] = index.try_emplace(agent, g.agents.size());
    if (inserted) {
      g.agents.emplace_back(agent);
      g.rows.emplace_back();
    }
    g.rows[it->second].push_back(r);
  }
  return g;
}

std::vector<sdk::Frame> LongFrames(const tessel::QueryResponse& response, const Groups& g,
                                   const tessel::FrameLoggers& loggers) {
  const std::vector<std::string> columns = {"time_bucket", "ENTITY", "AVG(CPU)"};
  std::vector<sdk::Frame> frames;
  frames.reserve(g.agents.size());
  for (size_t k = 0; k < g.agents.size(); ++k) {
    frames.push_back(tessel::buildFrame(response, response.name + " - " + g.agents[k],
                                        *response.rows, g.rows[k], false, columns, "originnode",
                                        loggers));
  }
  return frames;
}

void BM_ReadAndRows(benchmark::State& state) {
  for (auto _ : state) {
    bench::AllocScope scope;
    tessel::RowSet rows = RequestedRows(bench::ReadAnswer(Body()));
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["body_MB"] = static_cast<double>(Body().size()) / 1e6;
}
BENCHMARK(BM_ReadAndRows)->Unit(benchmark::kMillisecond);

void BM_GroupByAgent(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  for (auto _ : state) {
    bench::AllocScope scope;
    Groups g = GroupByAgent(*response.rows);
    bench::SetAllocCounters(state, scope);
    if (g.agents.size() != kAgents) state.SkipWithError("wrong agent count");
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GroupByAgent)->Unit(benchmark::kMillisecond);

void BM_BuildLongFrames(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  const Groups g = GroupByAgent(*response.rows);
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

void BM_SortByTime(benchmark::State& state) {
  const tessel::QueryResponse response = Response();
  const std::vector<sdk::Frame> long_frames =
      LongFrames(response, GroupByAgent(*response.rows), bench::QuietLoggers());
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
  std::vector<sdk::Frame> sorted =
      LongFrames(response, GroupByAgent(*response.rows), bench::QuietLoggers());
  for (auto& f : sorted) sdk::SortByTime(f);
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
    std::vector<sdk::Frame> frames = tessel::getFrames(response, loggers);
    bench::SetAllocCounters(state, scope);
    frames_out = frames.size();
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["frames"] = static_cast<double>(frames_out);
}
BENCHMARK(BM_PerAgentFrames)->Unit(benchmark::kMillisecond);

void BM_EncodeArrow(benchmark::State& state) {
  const std::vector<sdk::Frame> frames = tessel::getFrames(Response(), bench::QuietLoggers());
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

// Reading the answer, frames (rows of the requested columns, grouping, building, sorting,
// long-to-wide), Arrow and the reply's serialization, each input dropped when the plugin drops
// it.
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
      frames = tessel::getFrames(response, bench::QuietLoggers());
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
