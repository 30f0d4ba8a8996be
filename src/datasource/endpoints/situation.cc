/*
 * Fetches the gateway's events and hands them, with the debug data and the per-source errors, to a
 * SituationsResult. The query itself is only logged: neither its JSON nor its time range affects
 * the request.
 */
#include "datasource/endpoints/situation.h"

#include "datasource/endpoints/query_log.h"
#include "datasource/frames/situation_frames.h"
#include "datasource/gateway/client.h"

namespace tessel {

sdk::Result<std::unique_ptr<const QueryResult>> SituationsQueryEndpoint::HandleQuery(
    const sdk::Context& ctx, const sdk::DataQuery& query, const sdk::User&) const {
  const sdk::Logger& logger = ctx.logger();
  if (logger.Enabled(sdk::LogLevel::kDebug)) {
    logger.Debug("Situations endpoint. Start getting situations", "query",
                 sdk::RawJson{DataQueryForLog(query)});
  }
  auto got = GetAggregated<std::vector<SituationEvent>>(ctx, configuration_, "/events", nullptr);
  if (!got.data.ok()) {
    logger.Error("Situations endpoint: Failed to get situations from gateway", "error",
                 got.data.error().message());
    return got.data.error();
  }
  // A mutable reference, so that the events and errors can be moved out of got below. The count is
  // logged before that move, while the list is still filled.
  AggregatedData<std::vector<SituationEvent>>& events = *got.data;
  logger.Debug("Situations endpoint. Finish getting situations", "situations count",
               events.value.size(), "error", sdk::LogValue());
  std::unique_ptr<const QueryResult> result = std::make_unique<const SituationsResult>(
      std::move(events.value), GatewayDebugCustom(std::move(got.debug)),
      std::move(events.per_source_errors));
  return result;
}

}  // namespace tessel
