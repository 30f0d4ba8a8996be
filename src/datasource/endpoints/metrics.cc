#include "datasource/endpoints/metrics.h"

#include "datasource/domain/query_params.h"
#include "datasource/endpoints/query_resolver.h"
#include "datasource/gateway/post_proto.h"

namespace tessel {

sdk::Result<QueryResponse> MetricsQueryEndpoint::HandleQuery(const sdk::Context& ctx,
                                                             const sdk::DataQuery& query,
                                                             const sdk::User&) const {
  const sdk::Logger& logger = ctx.logger();
  if (logger.Enabled(sdk::LogLevel::kDebug)) {
    logger.Debug("Metrics endpoint. Start getting metrics", "query",
                 sdk::RawJson{DataQueryForLog(query)});
  }
  auto params = ReadClientMetricsQuery(query.json);
  if (!params.ok()) {
    logger.Warn("Could not parse Metrics query", "query", sdk::RawJson{DataQueryForLog(query)},
                "error", params.error().message());
    return sdk::Error("could not parse Metrics query: " + params.error().message());
  }
  if (params->QueryType.empty()) params->QueryType = "metrics";
  const GatewayMetricsParams gateway_params =
      ToGatewayMetricsParams(*params, query.time_range.from_ms, query.time_range.to_ms);

  std::shared_ptr<const MetricsAnswer> answer;
  GatewayOutcome post = PostProto(ctx, configuration_, "/metrics", ToJson(gateway_params), answer);
  if (post.error) {
    logger.Error("Metrics endpoint: Failed to get metrics from endpoint", "error",
                 post.error->message());
    return *post.error;
  }
  if (!answer->gateway_error.empty()) return sdk::Error("gateway error: " + answer->gateway_error);
  if (!answer->malformed.empty()) {
    logger.Error("Metrics endpoint: Failed to get metrics from endpoint", "error",
                 answer->malformed);
    return sdk::Error(answer->malformed);
  }
  logger.Debug("Metrics endpoint. Received metrics", "metrics length", answer->rows);

  QueryResponse response;
  response.name = params->TableId;
  if (params->Columns) {
    response.requestColumns.reserve(params->Columns->size());
    for (const auto& c : *params->Columns) response.requestColumns.push_back(c.AsPrintableName());
  }
  response.custom = GatewayDebugCustom(sdk::json::Value());
  response.perSourceErrors = answer->per_source_errors;
  response.answer = std::move(answer);
  response.isHistoricalQuery = params->History;
  response.isTimeSeriesQuery = false;
  logger.Debug("Metrics endpoint. Converted metrics to query response");
  return response;
}

}  // namespace tessel
