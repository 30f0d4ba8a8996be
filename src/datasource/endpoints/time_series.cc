/*
 * Turns a time-series query into a gateway query plan, which HandleGatewayQuery obtains through a
 * callback. The client's parameters and time range become the gateway body, and the same labels,
 * functions and columns become the list of requested column names. That list then picks the
 * answer's shape, so it has to be filled in before the shape is chosen.
 */
#include "datasource/endpoints/time_series.h"

#include <algorithm>

#include "datasource/domain/query_params.h"
#include "datasource/endpoints/gateway_query.h"
#include "datasource/frames/time_series_frames.h"

namespace tessel {

// A null list adds nothing. Labels {ORIGINNODE}, functions {avg, max} and columns {a, b} give
// time_bucket, originnode, avg(a), avg(b), max(a), max(b).
std::vector<std::string> TimeSeriesRequestColumns(const std::vector<std::string>* labels,
                                                  const std::vector<std::string>* functions,
                                                  const std::vector<std::string>* columns) {
  std::vector<std::string> out{"time_bucket"};
  if (labels) {
    // Only this exact spelling is lowered; TimeSeriesShape compares names exactly, so without this
    // step it would miss the agent.
    for (const auto& l : *labels) out.push_back(l == "ORIGINNODE" ? "originnode" : l);
  }
  if (functions && !functions->empty()) {
    for (const auto& fn : *functions) {
      if (!columns) continue;
      for (const auto& c : *columns) out.push_back(fn + "(" + c + ")");
    }
  } else if (columns) {
    // Without functions the columns are requested under their bare names.
    out.insert(out.end(), columns->begin(), columns->end());
  }
  return out;
}

AnswerShape TimeSeriesShape(const std::vector<std::string>& request_columns) {
  const bool per_agent = std::find(request_columns.begin(), request_columns.end(), "originnode") !=
                         request_columns.end();
  return per_agent ? AgentTimeSeriesFrames : TimeSeriesFrames;
}

sdk::Result<std::unique_ptr<const QueryResult>> TimeSeriesQueryEndpoint::HandleQuery(
    const sdk::Context& ctx, const sdk::DataQuery& query, const sdk::User&) const {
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
        // The time buckets arrive as text; with the agent among the labels, each agent gets
        // frames of its own.
        plan.time_texts_column = "TIME_BUCKET";
        plan.shape = TimeSeriesShape(plan.request_columns);
        return plan;
      });
}

}  // namespace tessel
