// Fuzz target: the gateway's columnar metrics answer, from its bytes to the frames the host
// receives. The first byte picks the query kind (table, table with history, time series,
// time series split per agent); the rest is the Protocol Buffers message. The requested
// columns are those the answer holds, plus one it does not, plus the time and agent columns
// the time-series path looks for, as a query would name them.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datasource/endpoints/query_endpoint.h"
#include "datasource/endpoints/time_series.h"
#include "datasource/frames/table_frames.h"
#include "datasource/gateway/metrics_wire.h"
#include "fuzz_common.h"
#include "support/proto_decoders.h"
#include "v1/metrics.pb.h"

namespace {

// Enough names to reach every path; more only makes each run slower.
constexpr size_t kMaxRequestedColumns = 48;

void AddName(std::vector<std::string>& cols, const std::string& name) {
  if (cols.size() < kMaxRequestedColumns) cols.push_back(name);
}

std::vector<std::string> RequestColumns(const tessel::v1::MetricsResponse& m, uint8_t kind) {
  std::vector<std::string> cols;
  if (kind >= 2) AddName(cols, "time_bucket");
  for (const auto& c : m.timestamp_columns()) AddName(cols, c.name());
  for (const auto& c : m.int64_columns()) AddName(cols, c.name());
  for (const auto& c : m.float64_columns()) AddName(cols, c.name());
  for (const auto& c : m.string_columns()) AddName(cols, c.name());
  cols.push_back("NOT_IN_ANSWER");
  if (kind == 1) cols.push_back("WRITETIME");
  if (kind == 3) cols.push_back("originnode");
  return cols;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The plugin silences protobuf's own logging the same way.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] & 3;
  auto bytes =
      std::make_shared<const std::string>(reinterpret_cast<const char*>(data + 1), size - 1);
  auto message = std::make_shared<tessel::v1::MetricsResponse>();
  if (!message->ParseFromString(*bytes)) return 0;
  auto answer = tessel::ReadMetricsAnswer(bytes);
  FUZZ_CHECK(answer.ok(), "valid answer refused");

  tessel::QueryResponse response;
  response.name = "fuzz";
  response.requestColumns = RequestColumns(*message, kind);
  tessel::MetricsRows decoded = tessel::MetricsRowsFromProto(message);
  const size_t n = decoded.rows.row_count();
  if (!decoded.malformed.empty()) {
    FUZZ_CHECK(n == 0 && decoded.rows.columns().empty(), "refused answer kept rows");
    return 0;
  }
  for (const auto& col : decoded.rows.columns()) {
    FUZZ_CHECK(col.valid.size() == n, col.name);
  }
  // Every entry (value or null index) takes at least a byte, and at most as many cells again
  // may be left empty: the rows stay in proportion to the answer's size.
  FUZZ_CHECK(n * decoded.rows.columns().size() <= 2 * size, "rows out of proportion to the answer");
  FUZZ_CHECK(answer->rows == n, "row count");
  response.answer = std::make_shared<const tessel::MetricsAnswer>(std::move(answer).value());
  response.custom = tessel::GatewayDebugCustom(sdk::json::Value());
  response.perSourceErrors = std::move(decoded.per_source_errors);
  response.time_texts_column = kind == 1 ? "WRITETIME" : kind >= 2 ? "TIME_BUCKET" : "";

  // The shape the endpoints give each kind.
  const tessel::AnswerShape shape =
      kind <= 1 ? tessel::TableFrames : tessel::TimeSeriesShape(response.requestColumns);
  const tessel::FrameLoggers loggers(fuzzing::QuietLogger());
  std::vector<sdk::Frame> frames = shape(response, loggers, nullptr, {}).value();
  FUZZ_CHECK(!frames.empty(), "no frames");
  if (kind <= 1) {
    // A table answer is one frame with one field per requested column and a row per row.
    FUZZ_CHECK(frames.size() == 1, "table answer gave several frames");
    if (n > 0) {
      FUZZ_CHECK(frames[0].fields.size() == response.requestColumns.size(), "field count");
      FUZZ_CHECK(frames[0].Rows() == n, "row count");
    }
  }
  for (const auto& frame : frames) fuzzing::CheckFrameEncodes(frame);
  return 0;
}
