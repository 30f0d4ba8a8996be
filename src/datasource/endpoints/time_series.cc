#include "datasource/endpoints/time_series.h"

#include "datasource/domain/query_params.h"
#include "datasource/endpoints/query_resolver.h"
#include "datasource/gateway/post_proto.h"

namespace tessel {

std::vector<std::string> TimeSeriesRequestColumns(const std::vector<std::string>* labels,
                                                  const std::vector<std::string>* functions,
                                                  const std::vector<std::string>* columns) {
  std::vector<std::string> out{"time_bucket"};
  if (labels) {
    for (const auto& l : *labels) out.push_back(l == "ORIGINNODE" ? "originnode" : l);
  }
  if (functions && !functions->empty()) {
    for (const auto& fn : *functions) {
      if (!columns) continue;
      for (const auto& c : *columns) out.push_back(fn + "(" + c + ")");
    }
  } else if (columns) {
    out.insert(out.end(), columns->begin(), columns->end());
  }
  return out;
}

sdk::Result<QueryResponse> TimeSeriesQueryEndpoint::HandleQuery(const sdk::Context& ctx,
                                                                const sdk::DataQuery& query,
                                                                const sdk::User&) const {
  const sdk::Logger& logger = ctx.logger();
  if (logger.Enabled(sdk::LogLevel::kDebug)) {
    logger.Debug("Time series endpoint. Start getting metrics", "query",
                 sdk::RawJson{DataQueryForLog(query)});
  }
  auto params = ReadClientTimeSeriesQuery(query.json);
  if (!params.ok()) {
    logger.Warn("Could not parse TimeSeries query", "query", sdk::RawJson{DataQueryForLog(query)},
                "error", params.error().message());
    return sdk::Error("could not parse TimeSeries query: " + params.error().message());
  }
  if (params->QueryType.empty()) params->QueryType = "time-series";
  const GatewayTimeSeriesParams gateway_params =
      ToGatewayTimeSeriesParams(*params, query.time_range.from_ms, query.time_range.to_ms);

  std::shared_ptr<const MetricsAnswer> answer;
  GatewayOutcome post = PostProto(ctx, configuration_, "/metrics", ToJson(gateway_params), answer);
  if (post.error) {
    logger.Error("Time series endpoint: Failed to get metrics from endpoint", "error",
                 post.error->message());
    return *post.error;
  }
  if (!answer->gateway_error.empty()) return sdk::Error("gateway error: " + answer->gateway_error);
  if (!answer->malformed.empty()) {
    logger.Error("Time series endpoint: Failed to get metrics from endpoint", "error",
                 answer->malformed);
    return sdk::Error(answer->malformed);
  }
  logger.Debug("Time series endpoint. Received metrics", "metrics length", answer->rows);

  QueryResponse response;
  response.name = params->TableId;
  response.requestColumns = TimeSeriesRequestColumns(
      params->Labels ? &*params->Labels : nullptr,
      params->AggregationFunctions ? &*params->AggregationFunctions : nullptr,
      params->Columns ? &*params->Columns : nullptr);
  response.custom = GatewayDebugCustom(sdk::json::Value());
  response.perSourceErrors = answer->per_source_errors;
  response.answer = std::move(answer);
  response.isHistoricalQuery = false;
  response.isTimeSeriesQuery = true;
  logger.Debug("Time series endpoint. Converted metrics to query response");
  return response;
}

}  // namespace tessel
