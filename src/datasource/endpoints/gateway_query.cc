/*
 * Runs one query in a straight line, leaving at the first failure: the caller's planner makes a
 * plan, PostProto sends its body, and the answer is checked. The rows are not converted here. They
 * travel on by shared pointer inside a QueryResponse, and the plan's shape function goes with them
 * for the later building of frames.
 */
#include "datasource/endpoints/gateway_query.h"

#include "datasource/endpoints/query_log.h"
#include "datasource/gateway/post_proto.h"
#include "sdk/text/cut.h"

namespace tessel {

sdk::Result<std::unique_ptr<const QueryResult>> HandleGatewayQuery(
    const sdk::Context& ctx, const sdk::DataQuery& query, const Configuration& configuration,
    const GatewayQueryNames& names, const GatewayQueryPlanner& plan) {
  const sdk::Logger& logger = ctx.logger();
  // Messages are made only when they are written: a small query's cost is mostly such text.
  const bool debug = logger.Enabled(sdk::LogLevel::kDebug);
  // Joins the endpoint's name and the text at the call: with "Metrics endpoint", ". Received
  // metrics" becomes "Metrics endpoint. Received metrics".
  const auto message = [&](std::string_view what) {
    return std::string(names.endpoint).append(what);
  };
  if (debug) {
    logger.Debug(message(". Start getting metrics"), "query", sdk::RawJson{DataQueryForLog(query)});
  }
  auto planned = plan(query);
  if (!planned.ok()) {
    const std::string query_name(names.query);
    logger.Warn("Could not parse " + query_name + " query", "query",
                sdk::RawJson{DataQueryForLog(query)}, "error", planned.error().message());
    return sdk::Error("could not parse " + query_name + " query: " + planned.error().message());
  }
  GatewayQueryPlan& p = *planned;

  auto posted = PostProto(ctx, configuration, "/metrics", p.gateway_body);
  if (!posted.ok()) {
    logger.Error(message(": Failed to get metrics from endpoint"), "error",
                 posted.error().message());
    return posted.error();
  }
  std::shared_ptr<const MetricsAnswer> answer = std::move(posted).value();
  // A successful post only means that an answer arrived; a failure can still sit inside it as
  // text, where empty means none.
  if (!answer->gateway_error.empty()) {
    return sdk::Error("gateway error: " + sdk::text::CutText(answer->gateway_error));
  }
  if (!answer->malformed.empty()) {
    logger.Error(message(": Failed to get metrics from endpoint"), "error", answer->malformed);
    return sdk::Error(answer->malformed);
  }
  if (debug) logger.Debug(message(". Received metrics"), "metrics length", answer->rows);

  QueryResponse response;
  response.name = std::move(p.table_id);
  response.requestColumns = std::move(p.request_columns);
  response.custom = GatewayDebugCustom(sdk::json::Value());
  // Must come before the move of answer, which leaves that pointer null. The answer is const, so
  // its errors are copied.
  response.perSourceErrors = answer->per_source_errors;
  response.answer = std::move(answer);
  // The plan holds this as a view, so its text must outlive the planner call, as a string literal
  // does.
  response.time_texts_column = p.time_texts_column;
  if (debug) logger.Debug(message(". Converted metrics to query response"));
  std::unique_ptr<const QueryResult> result =
      std::make_unique<const AnswerResult>(std::move(response), p.shape);
  return result;
}

}  // namespace tessel
