/*
 * Supplies the table query's own part of the shared gateway round: a planner that turns the
 * query's JSON into a request body, column names and a frame shape. HandleGatewayQuery calls it
 * first, so an error returned from it ends the query before anything is posted.
 */
#include "datasource/endpoints/metrics.h"

#include "datasource/domain/query_params.h"
#include "datasource/endpoints/gateway_query.h"
#include "datasource/frames/table_frames.h"

namespace tessel {

sdk::Result<std::unique_ptr<const QueryResult>> MetricsQueryEndpoint::HandleQuery(
    const sdk::Context& ctx, const sdk::DataQuery& query, const sdk::User&) const {
  return HandleGatewayQuery(ctx, query, configuration_, {"Metrics endpoint", "Metrics"},
                            [](const sdk::DataQuery& q) -> sdk::Result<GatewayQueryPlan> {
                              auto params = ReadClientMetricsQuery(q.json);
                              if (!params.ok()) return params.error();
                              // Filled in before the conversion below, which would otherwise be
                              // handed an empty type.
                              if (params->QueryType.empty()) params->QueryType = "metrics";
                              GatewayQueryPlan plan;
                              // The time bounds come from the query's own range in milliseconds,
                              // not from its JSON.
                              plan.gateway_body = ToJson(ToGatewayMetricsParams(
                                  *params, q.time_range.from_ms, q.time_range.to_ms));
                              plan.table_id = params->TableId;
                              // Without a column list request_columns stays empty; otherwise the
                              // names keep the query's order.
                              if (params->Columns) {
                                plan.request_columns.reserve(params->Columns->size());
                                for (const auto& c : *params->Columns) {
                                  plan.request_columns.push_back(c.AsPrintableName());
                                }
                              }
                              // A history query's WRITETIME arrives as text.
                              if (params->History) plan.time_texts_column = "WRITETIME";
                              // A new plan's shape is nullptr, so the planner has to set it.
                              plan.shape = TableFrames;
                              return plan;
                            });
}

}  // namespace tessel
