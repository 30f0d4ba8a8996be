// The gateway round of the table and time-series endpoints: both post their parameters to the
// gateway's metrics route and hand its answer to frame building unchanged; they differ only in
// how the query's JSON becomes parameters and columns, in the shape of their frames and in the
// names they log under.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/query_endpoint.h"
#include "datasource/frames/query_result.h"

namespace tessel {

// What one query kind makes of a query before the gateway is asked.
struct GatewayQueryPlan {
  std::string table_id;
  std::string gateway_body;  // the JSON posted to the gateway
  std::vector<std::string> request_columns;
  // The column whose texts are read as times (see QueryResponse); empty for none.
  std::string_view time_texts_column;
  AnswerShape shape = nullptr;
};

// The names a query kind logs and fails under ("Metrics endpoint", "Metrics").
struct GatewayQueryNames {
  std::string_view endpoint;
  std::string_view query;
};

// Reads the query's JSON into a plan; its error is the reason the JSON was refused.
using GatewayQueryPlanner = std::function<sdk::Result<GatewayQueryPlan>(const sdk::DataQuery&)>;

// Plans the query, posts it, refuses a failed or malformed answer (a transport failure first,
// then the gateway's own error, then a malformed answer) and returns the answer in the plan's
// shape.
sdk::Result<std::unique_ptr<const QueryResult>> HandleGatewayQuery(
    const sdk::Context& ctx, const sdk::DataQuery& query, const Configuration& configuration,
    const GatewayQueryNames& names, const GatewayQueryPlanner& plan);

}  // namespace tessel
