// The table query's work inside the plugin, stage by stage, on the answer the end-to-end
// benchmark serves (1,000,000 rows x 8 columns, about 10% nulls): reading the answer in place,
// frame building from its columns, Arrow encoding and the reply's gRPC serialization, then the
// whole chain with its peak heap; and, for comparison, the earlier decoding (protobuf parse,
// then rows, then frames from rows). The same chain on a 100-row answer gives the plugin's own
// share of a small query. Each stage reports its heap allocations per run: a count that does
// not grow with the rows is what "no allocation per cell" means.
//
// BM_MemcpyBody is the floor for the stages that touch every byte once.
#include <chrono>
#include <cstring>

#include "metrics_bodies.h"
#include "pipeline_common.h"

namespace {

constexpr uint32_t kRows = 1'000'000;
constexpr uint32_t kSmallRows = 100;

std::string TableBody(uint32_t rows) { return bench::TableAnswer(rows).SerializeAsString(); }
std::string LargeBody() { return TableBody(kRows); }
std::string SmallBody() { return TableBody(kSmallRows); }

const std::string& Body() {
  static const std::string body = LargeBody();
  return body;
}

std::vector<std::string> Columns() {
  return std::vector<std::string>(std::begin(bench::kTableColumns), std::end(bench::kTableColumns));
}

tessel::QueryResponse Response(const std::string& body) {
  return bench::ResponseOf(bench::ReadAnswer(body), "BENCH", Columns(), false);
}

void BM_MemcpyBody(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    std::unique_ptr<char[]> dst(new char[body.size()]);
    std::memcpy(dst.get(), body.data(), body.size());
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BM_MemcpyBody)->Unit(benchmark::kMillisecond);

void BM_ReadAnswer(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    state.PauseTiming();
    auto shared = std::make_shared<const std::string>(body);
    state.ResumeTiming();
    bench::AllocScope scope;
    auto answer = tessel::ReadMetricsAnswer(shared);
    if (!answer.ok()) state.SkipWithError("read failed");
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReadAnswer)->Unit(benchmark::kMillisecond);

// The answer received in pieces of the argument's size into a reused buffer (as the HTTP
// client receives a large body into one from the pool), read once all of it is there
// (Arg 0, how the plugin read it before) or piece by piece as it arrives, while each piece is
// still in cache (Arg 1). The difference is what reading costs the call's thread beyond
// receiving.
void BM_ReceiveAndReadAnswer(benchmark::State& state) {
  const std::string& body = Body();
  const bool as_it_arrives = state.range(0) == 1;
  constexpr size_t kPiece = 16 << 10;  // libcurl's default receive buffer
  std::string buffer;
  buffer.reserve(body.size());
  for (auto _ : state) {
    auto received = std::make_shared<std::string>(std::move(buffer));
    received->clear();
    tessel::MetricsAnswerReader reader;
    for (size_t at = 0; at < body.size(); at += kPiece) {
      received->append(body, at, kPiece);
      if (as_it_arrives) reader.Grew(*received);
    }
    {
      auto answer = reader.Finish(received);
      if (!answer.ok()) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(answer);
    }
    buffer = std::move(*received);  // back to the "pool" once the answer is gone
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReceiveAndReadAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetFrames(benchmark::State& state) {
  const tessel::QueryResponse response = Response(Body());
  const tessel::FrameLoggers loggers = bench::QuietLoggers();
  for (auto _ : state) {
    bench::AllocScope scope;
    std::vector<sdk::Frame> frames = bench::Frames(response, loggers).value();
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetFrames)->Unit(benchmark::kMillisecond);

// Frame building as the plugin does it, field buffers from a pool: the columns filled one
// after another (0) or side by side (1). Wall time: the fills run on more than one thread.
void BM_GetFramesPooled(benchmark::State& state) {
  sdk::BufferPool pool;
  const tessel::FrameOptions options{.buffers = &pool,
                                     .fill_side_by_side_from = state.range(0) == 0 ? SIZE_MAX : 0};
  const tessel::QueryResponse response =
      bench::ResponseOf(bench::ReadAnswer(Body()), "BENCH", Columns(), false);
  const tessel::FrameLoggers loggers = bench::QuietLoggers();
  for (auto _ : state) {
    std::vector<sdk::Frame> frames = bench::Frames(response, loggers, options).value();
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_GetFramesPooled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The earlier way, for comparison: generated decoder, rows, frames from rows.
void BM_ParseRowsFrames(benchmark::State& state) {
  const tessel::FrameLoggers loggers = bench::QuietLoggers();
  for (auto _ : state) {
    bench::AllocScope scope;
    std::vector<sdk::Frame> frames = bench::RowFrames(
        tessel::MetricsRowsFromProto(bench::ParseAnswer(Body())), "BENCH", Columns(), loggers);
    bench::SetAllocCounters(state, scope);
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParseRowsFrames)->Unit(benchmark::kMillisecond);

void BM_EncodeArrow(benchmark::State& state) {
  const std::vector<sdk::Frame> frames =
      bench::Frames(Response(Body()), bench::QuietLoggers()).value();
  size_t bytes = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    auto file = sdk::TryEncodeArrowFile(frames.front());
    bench::SetAllocCounters(state, scope);
    if (!file.ok()) state.SkipWithError("encode failed");
    bytes = file.ok() ? file->size() : 0;
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["arrow_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodeArrow)->Unit(benchmark::kMillisecond);

void BM_SerializeReply(benchmark::State& state) {
  const std::vector<sdk::Frame> frames =
      bench::Frames(Response(Body()), bench::QuietLoggers()).value();
  const pluginv2::QueryDataResponse reply = bench::ReplyOf({sdk::EncodeArrowFile(frames.front())});
  size_t bytes = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    bytes = bench::SerializeForGrpc(reply);
    bench::SetAllocCounters(state, scope);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SerializeReply)->Unit(benchmark::kMillisecond);

// The chain as one query runs it, each stage's input dropped when the plugin drops it: the
// answer after frame building, the frames after encoding. Adds each stage's milliseconds to
// stage_ms (copy, read, frames, arrow, reply).
size_t RunChain(const std::string& received, benchmark::State& state, double* stage_ms) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point t[6];
  t[0] = Clock::now();
  std::string body = received;  // the HTTP client's copy
  t[1] = Clock::now();
  std::vector<sdk::Frame> frames;
  {
    auto answer = bench::ReadAnswer(std::move(body));
    t[2] = Clock::now();
    const tessel::QueryResponse response =
        bench::ResponseOf(std::move(answer), "BENCH", Columns(), false);
    frames = bench::Frames(response, bench::QuietLoggers()).value();
  }
  t[3] = Clock::now();
  std::vector<std::string> files;
  for (const auto& f : frames) files.push_back(sdk::EncodeArrowFile(f));
  frames.clear();
  t[4] = Clock::now();
  const size_t bytes = bench::SerializeForGrpc(bench::ReplyOf(std::move(files)));
  t[5] = Clock::now();
  if (bytes == 0) state.SkipWithError("empty reply");
  for (int k = 0; k < 5; ++k) {
    stage_ms[k] += std::chrono::duration<double, std::milli>(t[k + 1] - t[k]).count();
  }
  return bytes;
}

void ReportChain(benchmark::State& state, const double* stage_ms) {
  static const char* const kNames[] = {"copy_body_ms", "read_ms", "frames_ms", "arrow_ms",
                                       "reply_ms"};
  const double n = static_cast<double>(state.iterations());
  for (int k = 0; k < 5; ++k) state.counters[kNames[k]] = stage_ms[k] / n;
}

void BM_WholeChain(benchmark::State& state) {
  const std::string& body = Body();
  double stage_ms[5] = {};
  size_t bytes = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    bytes = RunChain(body, state, stage_ms);
    peak = std::max(peak, scope.peak_bytes());
  }
  ReportChain(state, stage_ms);
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_over_body_plus_reply"] =
      static_cast<double>(peak) / static_cast<double>(body.size() + bytes);
}
BENCHMARK(BM_WholeChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallQueryChain(benchmark::State& state) {
  static const std::string body = SmallBody();
  double stage_ms[5] = {};
  int64_t allocs = 0;
  for (auto _ : state) {
    bench::AllocScope scope;
    RunChain(body, state, stage_ms);
    allocs = scope.allocations();
  }
  ReportChain(state, stage_ms);
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_SmallQueryChain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::BenchMain(argc, argv, {{"table", &LargeBody}, {"small", &SmallBody}});
}
