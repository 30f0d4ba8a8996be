// Fuzz target: the in-place reader of the gateway's metrics answer against the reference
// path (the generated Protocol Buffers decoder, rows, frames from rows: tests/support). Both
// must agree on
// every input: whether the bytes are accepted, the gateway error, the refusal of an answer
// made of holes, the per-source errors, and byte for byte the Arrow files of the frames.
// The first byte picks the query kind (table, table with history, time series, time series
// split per agent) in its low two bits and, in the others, the size of the pieces in which
// the answer is also read as it arrives, which must give the same answer as reading it
// whole; the rest is the answer.
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datasource/endpoints/query_endpoint.h"
#include "datasource/endpoints/time_series.h"
#include "datasource/frames/table_frames.h"
#include "datasource/frames/time_series_frames.h"
#include "datasource/gateway/metrics_wire.h"
#include "fuzz_common.h"
#include "sdk/frame/arrow.h"
#include "support/answer_in_pieces.h"
#include "support/proto_decoders.h"
#include "support/row_frames.h"
#include "v1/metrics.pb.h"

namespace {

constexpr size_t kMaxRequestedColumns = 48;

// The columns of the answer, a name twice, one it lacks, and the names the query kinds treat
// specially.
std::vector<std::string> RequestColumns(const tessel::MetricsAnswer& answer, uint8_t kind) {
  std::vector<std::string> cols;
  if (kind >= 2) cols.emplace_back("time_bucket");
  for (const auto& c : answer.columns) {
    if (cols.size() < kMaxRequestedColumns) cols.emplace_back(c.name);
  }
  if (!answer.columns.empty()) cols.emplace_back(answer.columns.front().name);
  cols.emplace_back("NOT_IN_ANSWER");
  if (kind == 1) cols.emplace_back("WRITETIME");
  if (kind == 3) cols.emplace_back("originnode");
  return cols;
}

std::vector<std::string> ArrowFiles(const std::vector<sdk::Frame>& frames) {
  std::vector<std::string> files;
  for (const auto& frame : frames) {
    fuzzing::CheckFrameEncodes(frame);
    files.push_back(sdk::EncodeArrowFile(frame));
  }
  return files;
}

// The answer read whole and the one read in pieces agree in every field.
bool SameAnswer(const tessel::MetricsAnswer& a, const tessel::MetricsAnswer& b) {
  if (a.columns.size() != b.columns.size() || a.rows != b.rows ||
      a.per_source_errors != b.per_source_errors || a.gateway_error != b.gateway_error ||
      a.malformed != b.malformed) {
    return false;
  }
  for (size_t i = 0; i < a.columns.size(); ++i) {
    const tessel::WireColumn& x = a.columns[i];
    const tessel::WireColumn& y = b.columns[i];
    if (x.name != y.name || x.kind != y.kind || x.message != y.message ||
        x.message.data() - a.bytes->data() != y.message.data() - b.bytes->data() ||
        x.values != y.values || x.offsets != y.offsets || x.nulls != y.nulls ||
        x.text_bytes != y.text_bytes) {
      return false;
    }
  }
  return true;
}

tessel::PerSourceErrors Sorted(tessel::PerSourceErrors errors) {
  std::sort(errors.begin(), errors.end());
  return errors;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] & 3;
  auto bytes =
      std::make_shared<const std::string>(reinterpret_cast<const char*>(data + 1), size - 1);

  auto message = std::make_shared<tessel::v1::MetricsResponse>();
  const bool reference_ok = message->ParseFromString(*bytes);
  auto answer = tessel::ReadMetricsAnswer(bytes);
  FUZZ_CHECK(answer.ok() == reference_ok,
             reference_ok ? "valid answer refused" : "invalid answer accepted");
  const auto in_pieces = tessel::ReadAnswerInPieces(*bytes, size_t{1} + (data[0] >> 2));
  FUZZ_CHECK(in_pieces.ok() == answer.ok(), "read in pieces, the answer is judged otherwise");
  FUZZ_CHECK(!answer.ok() || SameAnswer(*answer, *in_pieces), "read in pieces, another answer");
  if (!reference_ok) return 0;

  tessel::MetricsRows rows = tessel::MetricsRowsFromProto(message);
  FUZZ_CHECK(answer->gateway_error == rows.gateway_error, answer->gateway_error);
  FUZZ_CHECK(answer->malformed == rows.malformed, answer->malformed);
  // The map's order is not fixed; its content is.
  FUZZ_CHECK(Sorted(answer->per_source_errors) == Sorted(rows.per_source_errors),
             "per-source errors");
  if (!rows.malformed.empty()) return 0;
  FUZZ_CHECK(answer->rows == rows.rows.row_count(), "row count");

  const auto shared = std::make_shared<const tessel::MetricsAnswer>(std::move(answer).value());
  tessel::QueryResponse response;
  response.name = "fuzz";
  response.requestColumns = RequestColumns(*shared, kind);
  response.custom = tessel::GatewayDebugCustom(sdk::json::Value());
  response.perSourceErrors = Sorted(rows.per_source_errors);
  response.time_texts_column = kind == 1 ? "WRITETIME" : kind >= 2 ? "TIME_BUCKET" : "";
  response.answer = shared;

  // The shape the endpoints give each kind, and the reference frames of that shape.
  const tessel::FrameLoggers loggers(fuzzing::QuietLogger());
  tessel::AnswerShape shape = tessel::TableFrames;
  std::vector<sdk::Frame> reference;
  if (kind <= 1) {
    reference = tessel::RowTableFrames(response, rows.rows, loggers);
  } else {
    shape = tessel::TimeSeriesShape(response.requestColumns);
    reference = shape == tessel::AgentTimeSeriesFrames
                    ? tessel::RowAgentTimeSeriesFrames(response, rows.rows, loggers)
                    : tessel::RowTimeSeriesFrames(response, rows.rows, loggers);
  }
  const std::vector<std::string> got = ArrowFiles(shape(response, loggers, nullptr, {}).value());
  const std::vector<std::string> want = ArrowFiles(reference);
  FUZZ_CHECK(got == want, "frames differ from the reference path");
  return 0;
}
