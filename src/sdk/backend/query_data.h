// QueryData: the host asks for the answers to a panel's (or an alert's) queries; the plugin
// answers each query, by ref_id, with frames or an error.
//
// One query's failure belongs in its DataResponse (error, status) so that the others still
// answer; an error returned by the handler fails the whole call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/backend/plugin_context.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace sdk {

struct TimeRange {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
};

struct DataQuery {
  std::string ref_id;
  std::string query_type;
  int64_t max_data_points = 0;
  int64_t interval_ms = 0;
  TimeRange time_range;
  // The panel's query object, as JSON text.
  std::string json;
};

struct QueryDataRequest {
  PluginContext plugin_context;
  std::map<std::string, std::string> headers;
  std::vector<DataQuery> queries;
};

// One query's answer. status 0 means "not set": the plugin layer sends 200, or 500 when
// there is an error. Frames without a ref_id get the query's.
struct DataResponse {
  std::vector<Frame> frames;
  std::optional<std::string> error;
  int32_t status = 0;
  // "plugin" or "downstream": who is to blame for the error; empty when not said.
  std::string error_source;
};

struct QueryDataResponse {
  // By the queries' ref_id.
  std::map<std::string, DataResponse> responses;
};

class QueryDataHandler {
 public:
  virtual ~QueryDataHandler() = default;
  // nullopt with no error is a protocol violation the plugin layer reports as an error.
  virtual Result<std::optional<QueryDataResponse>> QueryData(const Context& ctx,
                                                             const QueryDataRequest& req) = 0;
};

}  // namespace sdk
