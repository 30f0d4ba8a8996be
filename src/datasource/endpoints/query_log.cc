/*
 * Renders one query or a list of them as JSON text, both through WriteQuery so that a query looks
 * the same in either. Callers log the text as raw JSON, so it has to be well formed whatever the
 * query holds.
 */
#include "datasource/endpoints/query_log.h"

#include "datasource/domain/time_text.h"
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
  // Exactly one value must follow this key: the text {"a":1} is embedded as an object, while the
  // broken text {"a": becomes a quoted string.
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

}  // namespace tessel
