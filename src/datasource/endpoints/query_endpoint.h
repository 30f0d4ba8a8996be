// The interface of a data-query endpoint: one per query type, each deciding the shape of its
// frames.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "datasource/config/configuration.h"
#include "datasource/frames/query_result.h"
#include "sdk/backend/query_data.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/json/value.h"

namespace tessel {

// One query type's endpoint. Implementations are immutable after construction and
// answer concurrent calls.
class DataQueryEndpointHandler {
 public:
  virtual ~DataQueryEndpointHandler() = default;
  // The query type it answers ("metrics").
  virtual std::string QueryType() const = 0;
  // The query's result, frames not yet built.
  virtual sdk::Result<std::unique_ptr<const QueryResult>> HandleQuery(
      const sdk::Context& ctx, const sdk::DataQuery& query, const sdk::User& user) const = 0;
};

// The shell every query type's endpoint shares: the instance's configuration and the query
// type it answers.
class ConfiguredQueryEndpoint : public DataQueryEndpointHandler {
 public:
  ConfiguredQueryEndpoint(Configuration configuration, std::string query_type)
      : configuration_(std::move(configuration)), query_type_(std::move(query_type)) {}

  std::string QueryType() const override { return query_type_; }

 protected:
  const Configuration configuration_;
  const std::string query_type_;
};

// {"__gateway_debug": debug} as the custom meta of a frame.
sdk::json::Value GatewayDebugCustom(sdk::json::Value debug);

}  // namespace tessel
