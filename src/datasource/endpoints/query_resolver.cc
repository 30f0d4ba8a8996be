#include "datasource/endpoints/query_resolver.h"

#include <algorithm>
#include <cstdint>

#include "datasource/endpoints/query_log.h"
#include "sdk/context/memory_budget.h"

namespace tessel {

void DataQueryResolver::AddQueryEndpoint(std::shared_ptr<const DataQueryEndpointHandler> endpoint) {
  std::string key = endpoint->QueryType();
  query_handlers_[std::move(key)] = std::move(endpoint);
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
                                        AnswerQuery(bounded, query, *req.plugin_context.user));
  }
  return std::optional<sdk::QueryDataResponse>(std::move(response));
}

sdk::DataResponse DataQueryResolver::AnswerQuery(const sdk::Context& ctx,
                                                 const sdk::DataQuery& query,
                                                 const sdk::User& user) const {
  sdk::DataResponse out;
  auto it = query_handlers_.find(query.query_type);
  if (it == query_handlers_.end()) {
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
  const QueryResult& query_result = **result;
  const ResultSize size = query_result.EstimateSize();
  if (sdk::Status bounded = CheckResultSize(size, bound_); !bounded.ok()) {
    ctx.logger().Warn("Query result too large", "refId", query.ref_id, "error",
                      bounded.error().message());
    out.error = bounded.error().message();
    out.status = 500;
    return out;
  }
  // The frames come from the process's memory budget, reserved before they are built. The
  // answer reserved as much again as its own bytes for them when it arrived; what the
  // estimate asks beyond that is reserved now.
  const uint64_t reserved_for_frames = query_result.ReservedForFrames();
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
  auto frames = query_result.BuildFrames(loggers_, &budget, {.buffers = ctx.buffers()});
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
