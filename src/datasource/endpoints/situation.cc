#include "datasource/endpoints/situation.h"

#include "datasource/endpoints/query_resolver.h"
#include "datasource/gateway/client.h"

namespace tessel {

namespace {

const std::vector<std::string> kSituationColumns = {"Status",   "Atomize", "Node",
                                                    "Result",   "Name",    "LocalTimestamp",
                                                    "Sitcount", "Type",    "Originnode"};

}  // namespace

// toPrimitiveMap over every event, column-wise: texts stay texts, the timestamp stays a time
// with its offset, Sitcount becomes a signed 64-bit integer.
sdk::Result<RowSet> newQueryRows(const std::vector<SituationEvent>& events) {
  const size_t n = events.size();
  RowSet rows(n);
  auto text_column = [&](const char* name, std::string SituationEvent::*member) {
    Column& c = rows.AddColumn(name, CellKind::kString);
    for (size_t i = 0; i < n; ++i) {
      c.texts[i] = rows.OwnText(events[i].*member);
      c.valid[i] = 1;
    }
  };
  text_column("Id", &SituationEvent::Id);
  text_column("Originnode", &SituationEvent::Originnode);
  text_column("Status", &SituationEvent::Status);
  text_column("Atomize", &SituationEvent::Atomize);
  text_column("Node", &SituationEvent::Node);
  Column& ts = rows.AddColumn("LocalTimestamp", CellKind::kTime);
  for (size_t i = 0; i < n; ++i) {
    ts.times[i] = events[i].LocalTimestamp;
    ts.valid[i] = 1;
  }
  text_column("Result", &SituationEvent::Result);
  Column& count = rows.AddColumn("Sitcount", CellKind::kInt64);
  for (size_t i = 0; i < n; ++i) {
    count.ints[i] = events[i].Sitcount;
    count.valid[i] = 1;
  }
  text_column("Type", &SituationEvent::Type);
  text_column("Name", &SituationEvent::Name);
  return rows;
}

sdk::Result<QueryResponse> SituationStreamEndpoint::HandleQuery(const sdk::Context& ctx,
                                                                const sdk::DataQuery& query,
                                                                const sdk::User&) const {
  const sdk::Logger& logger = ctx.logger();
  if (logger.Enabled(sdk::LogLevel::kDebug)) {
    logger.Debug("Situations endpoint. Start getting situations", "query",
                 sdk::RawJson{DataQueryForLog(query)});
  }
  auto got = GetAggregated<std::vector<SituationEvent>>(ctx, configuration_, "/events", nullptr);
  if (got.error) {
    logger.Error("Situations endpoint: Failed to get situations from gateway", "error",
                 got.error->message());
    return *got.error;
  }
  auto rows = newQueryRows(got.data);
  logger.Debug("Situations endpoint. Finish getting situations", "situations count",
               got.data.size(), "error",
               rows.ok() ? sdk::LogValue() : sdk::LogValue(rows.error().message()));
  if (!rows.ok()) return rows.error();

  QueryResponse response;
  response.name = "situations";
  response.rows = std::make_shared<const RowSet>(std::move(rows).value());
  response.requestColumns = kSituationColumns;
  response.custom = GatewayDebugCustom(std::move(got.debug));
  response.perSourceErrors = std::move(got.per_source_errors);
  return response;
}

}  // namespace tessel
