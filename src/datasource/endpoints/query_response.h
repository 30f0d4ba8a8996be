// What a data-query endpoint returns before frames are built, and the endpoint interface.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datasource/config/configuration.h"
#include "datasource/domain/rows.h"
#include "datasource/gateway/metrics_wire.h"
#include "datasource/gateway/proto_decoders.h"
#include "sdk/backend/query_data.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/json/value.h"

namespace tessel {

struct QueryResponse {
  std::string name;
  // The rows: the gateway's answer columns, read in place while frames are built, or rows
  // made by the endpoint itself (`rows`, when there is no `answer`).
  std::shared_ptr<const MetricsAnswer> answer;
  std::shared_ptr<const RowSet> rows;
  std::vector<std::string> requestColumns;
  sdk::json::Value custom;  // the frame meta's `custom`
  std::optional<PerSourceErrors> perSourceErrors;
  bool isHistoricalQuery = false;
  bool isTimeSeriesQuery = false;
};

// How many rows the response holds.
size_t RowCount(const QueryResponse& response);

// One query type's endpoint. Implementations are immutable after construction and
// answer concurrent calls.
class DataQueryEndpointHandler {
 public:
  virtual ~DataQueryEndpointHandler() = default;
  virtual std::string GetRootPath() const = 0;
  virtual sdk::Result<QueryResponse> HandleQuery(const sdk::Context& ctx,
                                                 const sdk::DataQuery& query,
                                                 const sdk::User& user) const = 0;
};

// The shell every query type's endpoint shares: the instance's configuration and the query
// type it answers.
class ConfiguredQueryEndpoint : public DataQueryEndpointHandler {
 public:
  ConfiguredQueryEndpoint(Configuration configuration, std::string rootPath)
      : configuration_(std::move(configuration)), rootPath_(std::move(rootPath)) {}

  std::string GetRootPath() const override { return rootPath_; }

 protected:
  const Configuration configuration_;
  const std::string rootPath_;
};

// {"__gateway_debug": debug} as the custom meta of a frame.
sdk::json::Value GatewayDebugCustom(sdk::json::Value debug);

}  // namespace tessel
