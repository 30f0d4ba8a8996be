// Pieces the pipeline benchmarks share: a logger that drops its lines, the gateway answer
// parse exactly as the POST does it, the query response the endpoints hand to frame building,
// the reply the gRPC layer serializes, and a main that can also write the benchmark bodies out
// (`--write-bodies=DIR`) for the end-to-end benchmark to compare with its own.
#pragma once

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <grpc/grpc.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/grpc_library.h>
#include <grpcpp/support/byte_buffer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alloc_hook.h"
#include "datasource/endpoints/query_endpoint.h"
#include "datasource/endpoints/time_series.h"
#include "datasource/frames/query_response.h"
#include "datasource/frames/table_frames.h"
#include "datasource/frames/time_series_frames.h"
#include "datasource/gateway/metrics_wire.h"
#include "pluginv2/backend.pb.h"
#include "sdk/frame/arrow.h"
#include "sdk/log/log.h"
#include "support/proto_decoders.h"
#include "support/row_frames.h"
#include "v1/metrics.pb.h"

namespace bench {

class DropSink : public sdk::LogSink {
 public:
  void Write(std::string_view) override {}
};

// Info, the level a production host runs plugins at: debug lines cost nothing here either.
inline tessel::FrameLoggers QuietLoggers() {
  return tessel::FrameLoggers(sdk::Logger(std::make_shared<DropSink>(), sdk::LogLevel::kInfo));
}

// As PostProto decodes an answer: one arena holding the message, kept alive by the result.
inline std::shared_ptr<const tessel::v1::MetricsResponse> ParseAnswer(const std::string& body) {
  auto arena = std::make_shared<google::protobuf::Arena>();
  auto* m = google::protobuf::Arena::CreateMessage<tessel::v1::MetricsResponse>(arena.get());
  if (!m->ParseFromString(body)) return nullptr;
  return std::shared_ptr<const tessel::v1::MetricsResponse>(arena, m);
}

// As PostProto reads an answer: in place, keeping the body.
inline std::shared_ptr<const tessel::MetricsAnswer> ReadAnswer(std::string body) {
  auto answer = tessel::ReadMetricsAnswer(std::make_shared<const std::string>(std::move(body)));
  if (!answer.ok()) return nullptr;
  return std::make_shared<const tessel::MetricsAnswer>(std::move(answer).value());
}

// As the endpoints fill it from the answer.
inline tessel::QueryResponse ResponseOf(std::shared_ptr<const tessel::MetricsAnswer> answer,
                                        std::string name, std::vector<std::string> columns,
                                        bool time_series) {
  tessel::QueryResponse r;
  r.name = std::move(name);
  r.requestColumns = std::move(columns);
  r.custom = tessel::GatewayDebugCustom(sdk::json::Value());
  r.perSourceErrors = answer->per_source_errors;
  r.answer = std::move(answer);
  if (time_series) r.time_texts_column = "TIME_BUCKET";
  return r;
}

// The frames in the shape the endpoints give: a table, or a time series (one frame per agent
// when the agent column is asked for).
inline sdk::Result<std::vector<sdk::Frame>> Frames(const tessel::QueryResponse& r,
                                                   const tessel::FrameLoggers& loggers,
                                                   const tessel::FrameOptions& options = {}) {
  if (r.time_texts_column != "TIME_BUCKET")
    return tessel::TableFrames(r, loggers, nullptr, options);
  return tessel::TimeSeriesShape(r.requestColumns)(r, loggers, nullptr, options);
}

// A table's frames as they were made from decoded rows, before answers were read in place.
inline std::vector<sdk::Frame> RowFrames(tessel::MetricsRows decoded, std::string name,
                                         std::vector<std::string> columns,
                                         const tessel::FrameLoggers& loggers) {
  tessel::QueryResponse r;
  r.name = std::move(name);
  r.requestColumns = std::move(columns);
  r.custom = tessel::GatewayDebugCustom(sdk::json::Value());
  r.perSourceErrors = std::move(decoded.per_source_errors);
  return tessel::RowTableFrames(r, decoded.rows, loggers);
}

// The reply of one query (refId "A") holding the encoded frames.
inline pluginv2::QueryDataResponse ReplyOf(std::vector<std::string> arrow_files) {
  pluginv2::QueryDataResponse reply;
  pluginv2::DataResponse& out = (*reply.mutable_responses())["A"];
  for (auto& f : arrow_files) out.add_frames(std::move(f));
  out.set_status(200);
  return reply;
}

// Serializes the reply the way the gRPC server does before it writes it out; returns the
// size of the serialized message.
inline size_t SerializeForGrpc(const pluginv2::QueryDataResponse& reply) {
  grpc::ByteBuffer buffer;
  bool own = false;
  const grpc::Status s =
      grpc::SerializationTraits<pluginv2::QueryDataResponse>::Serialize(reply, &buffer, &own);
  return s.ok() ? buffer.Length() : 0;
}

inline void SetAllocCounters(benchmark::State& state, const AllocScope& scope) {
  state.counters["allocs"] = static_cast<double>(scope.allocations());
  state.counters["peak_heap_MB"] = static_cast<double>(scope.peak_bytes()) / 1e6;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Runs the benchmarks, or with `--write-bodies=DIR` writes each named body to DIR/<name>.pb
// and exits.
inline int BenchMain(int argc, char** argv,
                     const std::vector<std::pair<std::string, std::string (*)()>>& bodies) {
  grpc::internal::GrpcLibraryInitializer grpc_library;
  grpc_library.summon();
  grpc_init();
  constexpr std::string_view kFlag = "--write-bodies=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) != kFlag) continue;
    const std::string dir(arg.substr(kFlag.size()));
    for (const auto& [name, make] : bodies) {
      if (!WriteFile(dir + "/" + name + ".pb", make())) {
        std::fprintf(stderr, "cannot write %s/%s.pb\n", dir.c_str(), name.c_str());
        return 1;
      }
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  grpc_shutdown();
  return 0;
}

}  // namespace bench
