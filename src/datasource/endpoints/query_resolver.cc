#include "datasource/endpoints/query_resolver.h"

#include <algorithm>
#include <cstdint>

#include "datasource/domain/time_text.h"
#include "datasource/endpoints/frames.h"
#include "datasource/gateway/post_proto.h"
#include "sdk/context/memory_budget.h"
#include "sdk/json/writer.h"

namespace tessel {
namespace {

void WriteQuery(sdk::json::JsonWriter& w, const sdk::DataQuery& q) {
  w.BeginObject();
  w.Key("RefID").String(q.ref_id);
  w.Key("QueryType").String(q.query_type);
  w.Key("MaxDataPoints").Int(q.max_data_points);
  w.Key("Interval").Int(q.interval_ms);
  w.Key("TimeRange").BeginObject();
  w.Key("From").String(FormatLocalRFC3339(q.time_range.from_ms));
  w.Key("To").String(FormatLocalRFC3339(q.time_range.to_ms));
  w.EndObject();
  w.Key("JSON");
  // The query JSON comes from the browser: embed it only when it is valid JSON.
  if (auto parsed = sdk::json::Parse(q.json); parsed.ok()) {
    sdk::json::Write(w, *parsed);
  } else {
    w.String(q.json);
  }
  w.EndObject();
}

}  // namespace

std::string DataQueryForLog(const sdk::DataQuery& query) {
  std::string out;
  sdk::json::JsonWriter w(out);
  WriteQuery(w, query);
  return out;
}

std::string DataQueriesForLog(const std::vector<sdk::DataQuery>& queries) {
  std::string out;
  sdk::json::JsonWriter w(out);
  w.BeginArray();
  for (const auto& q : queries) WriteQuery(w, q);
  w.EndArray();
  return out;
}

sdk::json::Value GatewayDebugCustom(sdk::json::Value debug) {
  return sdk::json::Value::Object({{"__gateway_debug", std::move(debug)}});
}

void DataQueryResolver::AddQueryEndpoint(std::shared_ptr<const DataQueryEndpointHandler> endpoint) {
  std::string key = endpoint->GetRootPath();
  queryHandlers_[std::move(key)] = std::move(endpoint);
}

sdk::Result<std::optional<sdk::QueryDataResponse>> DataQueryResolver::HandleDataQueries(
    const sdk::Context& ctx, const sdk::QueryDataRequest& req) const {
  const sdk::Logger& logger = ctx.logger();
  sdk::QueryDataResponse response;
  if (!req.plugin_context.user) return std::optional<sdk::QueryDataResponse>();

  if (logger.Enabled(sdk::LogLevel::kDebug)) {
    logger.Debug("Start handling queries", "queries", sdk::RawJson{DataQueriesForLog(req.queries)});
  }
  // A gateway answer is bounded like the result it becomes, however small it came compressed.
  const sdk::Context bounded = ctx.WithAnswerLimit(
      static_cast<int64_t>(std::min<uint64_t>(bound_.max_bytes, INT64_MAX)), "query_max_bytes");
  for (const auto& query : req.queries) {
    // The host gave up on the call: the queries not yet run are not sent to the gateway.
    if (ctx.IsCancelled()) return sdk::Error::Cancelled("context canceled");
    response.responses.insert_or_assign(query.ref_id,
                                        handleDataQuery(bounded, query, *req.plugin_context.user));
  }
  return std::optional<sdk::QueryDataResponse>(std::move(response));
}

sdk::DataResponse DataQueryResolver::handleDataQuery(const sdk::Context& ctx,
                                                     const sdk::DataQuery& query,
                                                     const sdk::User& user) const {
  sdk::DataResponse out;
  auto it = queryHandlers_.find(query.query_type);
  if (it == queryHandlers_.end()) {
    out.error = "unknown query type '" + query.query_type + "'";
    return out;
  }
  auto result = it->second->HandleQuery(ctx, query, user);
  if (!result.ok()) {
    out.error = result.error().message();
    out.status = 500;
    return out;
  }
  // Frames are built only while somebody waits for them.
  const auto cancelled = [&](std::string_view stage) {
    ctx.logger().Debug("Query cancelled", "refId", query.ref_id, "stage", stage);
    out.error = "context canceled";
    out.status = 500;
    return out;
  };
  if (ctx.IsCancelled()) return cancelled("gateway answer");
  const ResultSize size = EstimateResultSize(*result);
  if (sdk::Status bounded = checkResultSize(size, bound_); !bounded.ok()) {
    ctx.logger().Warn("Query result too large", "refId", query.ref_id, "error",
                      bounded.error().message());
    out.error = bounded.error().message();
    out.status = 500;
    return out;
  }
  // The frames come from the process's memory budget, reserved before they are built. The
  // answer reserved as much again as its own bytes for them when it arrived; what the
  // estimate asks beyond that is reserved now.
  const uint64_t reserved_for_frames =
      result->answer && result->answer->bytes
          ? result->answer->bytes->size() * (kMemoryPerAnswerByte - 1)
          : 0;
  if (sdk::Status reserved = sdk::ReserveMemory(
          ctx, size.bytes > reserved_for_frames ? size.bytes - reserved_for_frames : 0);
      !reserved.ok()) {
    if (reserved.error().code() == sdk::ErrorCode::kCancelled) return cancelled("memory");
    ctx.logger().Warn("Query does not fit the memory budget", "refId", query.ref_id, "error",
                      reserved.error().message());
    out.error = reserved.error().message();
    out.status = 500;
    return out;
  }
  FrameBudget budget(bound_, &ctx);
  auto frames = getFrames(*result, loggers_, &budget);
  if (!frames.ok() && frames.error().code() == sdk::ErrorCode::kCancelled) {
    return cancelled("frames");
  }
  if (!frames.ok()) {
    ctx.logger().Warn("Query result too large", "refId", query.ref_id, "error",
                      frames.error().message());
    out.error = frames.error().message();
    out.status = 500;
    return out;
  }
  if (ctx.IsCancelled()) return cancelled("frames");
  out.frames = std::move(frames).value();
  out.status = 200;
  return out;
}

sdk::Result<sdk::SubscribeStreamResponse> DataQueryResolver::IsStreamingAllowed(
    const sdk::Context& ctx, const sdk::SubscribeStreamRequest& req) const {
  // No stream endpoint is registered: every path is unknown.
  ctx.logger().Warn("Unknown stream path", "path", req.path);
  sdk::SubscribeStreamResponse response;
  response.status = sdk::StreamStatus::kNotFound;
  return response;
}

sdk::Status DataQueryResolver::StreamData(const sdk::Context&, const sdk::RunStreamRequest& req,
                                          sdk::StreamSender&) const {
  return sdk::Error("unknown stream path '" + req.path + "' in StreamData method");
}

}  // namespace tessel
