#include "datasource/endpoints/time_series.h"

#include "datasource/domain/query_params.h"
#include "datasource/endpoints/gateway_query.h"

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
  return HandleGatewayQuery(
      ctx, query, configuration_, {"Time series endpoint", "TimeSeries"},
      [](const sdk::DataQuery& q) -> sdk::Result<GatewayQueryPlan> {
        auto params = ReadClientTimeSeriesQuery(q.json);
        if (!params.ok()) return params.error();
        if (params->QueryType.empty()) params->QueryType = "time-series";
        GatewayQueryPlan plan;
        plan.gateway_body =
            ToJson(ToGatewayTimeSeriesParams(*params, q.time_range.from_ms, q.time_range.to_ms));
        plan.table_id = params->TableId;
        plan.request_columns = TimeSeriesRequestColumns(
            params->Labels ? &*params->Labels : nullptr,
            params->AggregationFunctions ? &*params->AggregationFunctions : nullptr,
            params->Columns ? &*params->Columns : nullptr);
        plan.time_series = true;
        return plan;
      });
}

}  // namespace tessel
