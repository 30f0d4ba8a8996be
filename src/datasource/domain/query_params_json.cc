// Writing the gateway form of query parameters.
#include "datasource/domain/json_lists.h"
#include "datasource/domain/query_params.h"
#include "datasource/domain/time_text.h"

namespace tessel {
namespace {

using sdk::json::JsonWriter;

// An empty optional becomes null, while a present but empty string still goes out as "", so the
// output keeps the two apart.
void WriteOptString(JsonWriter& w, const std::optional<std::string>& s) {
  if (s) {
    w.String(*s);
  } else {
    w.Null();
  }
}

// Elements go to Raw instead of String because query_params_read.cc fills this list through
// DecodeRawList. Each one is treated as finished JSON text, and String would turn it into a quoted
// string.
void WriteRawList(JsonWriter& w, const std::optional<std::vector<std::string>>& list) {
  WriteOptionalList(w, list, [](JsonWriter& out, const std::string& raw) { out.Raw(raw); });
}

// Declared ahead of its body because WriteOptFilter calls it first.
void WriteFilter(JsonWriter& w, const MetricsQueryFilter& f);

void WriteOptFilter(JsonWriter& w, const std::optional<MetricsQueryFilter>& f) {
  if (f) {
    WriteFilter(w, *f);
  } else {
    w.Null();
  }
}

// Recursive: the "or" and "and" lists hold filters themselves and pass this same function as the
// item writer, so the output nests as deeply as the filter does. All three keys are written for
// each filter, whichever of them is filled.
void WriteFilter(JsonWriter& w, const MetricsQueryFilter& f) {
  w.BeginObject();
  w.Key("or");
  WriteOptionalList(w, f.Or, WriteFilter);
  w.Key("and");
  WriteOptionalList(w, f.And, WriteFilter);
  w.Key("clause");
  if (f.Clause) {
    w.BeginObject();
    w.Key("columnId").String(f.Clause->ColumnId);
    w.Key("operator").String(f.Clause->Operator);
    w.Key("userDefinedValue");
    // Goes through sdk::json::Write, unlike the two text members before it, so the value's own
    // JSON form is kept.
    sdk::json::Write(w, f.Clause->UserDefinedValue);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteOrderBy(JsonWriter& w, const OrderBy& o) {
  w.BeginObject();
  w.Key("columnId").String(o.ColumnId);
  w.Key("aggregationFunction");
  WriteOptString(w, o.AggregationFunction);
  w.Key("type").String(o.Type);
  w.EndObject();
}

// Writes its own key as well as the value, unlike the helpers above, so it has to be called while
// the caller's object is still open.
void WriteTimeRange(JsonWriter& w, const StringifiedTimeRange& t) {
  w.Key("timeRange").BeginObject();
  w.Key("from").String(t.From);
  w.Key("to").String(t.To);
  w.EndObject();
}

}  // namespace

// Id "cpu" with the function "AVG" gives "AVG(cpu)"; without a function the result is plain "cpu".
std::string MetricsQueryColumn::AsPrintableName() const {
  if (!AggregationFunction) return Id;
  return *AggregationFunction + "(" + Id + ")";
}

// Each end gets the local offset in force at its own instant, so the two offsets may differ when
// the range spans a clock change.
StringifiedTimeRange ToStringifiedTimeRange(int64_t from_ms, int64_t to_ms) {
  return StringifiedTimeRange{FormatLocalRFC3339(from_ms), FormatLocalRFC3339(to_ms)};
}

// The two bounds are neither compared nor swapped; the caller decides their order.
GatewayMetricsParams ToGatewayMetricsParams(const ClientMetricsParams& p, int64_t from_ms,
                                            int64_t to_ms) {
  return GatewayMetricsParams{p, ToStringifiedTimeRange(from_ms, to_ms)};
}

GatewayTimeSeriesParams ToGatewayTimeSeriesParams(const ClientTimeSeriesParams& p, int64_t from_ms,
                                                  int64_t to_ms) {
  return GatewayTimeSeriesParams{p, ToStringifiedTimeRange(from_ms, to_ms)};
}

// Flattens the wrapper: the members of g.Params and the separate TimeRange end up side by side in
// one object.
std::string ToJson(const GatewayMetricsParams& g) {
  const ClientMetricsParams& p = g.Params;
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Key("queryType").String(p.QueryType);
  w.Key("applicationCode").String(p.ApplicationCode);
  w.Key("affinityId").String(p.AffinityId);
  w.Key("tableId").String(p.TableId);
  w.Key("columns");
  WriteOptionalList(w, p.Columns, [](JsonWriter& w, const MetricsQueryColumn& c) {
    w.BeginObject();
    w.Key("id").String(c.Id);
    w.Key("aggregationFunction");
    WriteOptString(w, c.AggregationFunction);
    w.EndObject();
  });
  w.Key("agentsAndGroups");
  WriteRawList(w, p.AgentsAndGroups);
  w.Key("history").Bool(p.History);
  // This object is written even when both halves are absent, as
  // {"aggregated":null,"nonAggregated":null}. The time series form below has a single optional
  // filter here instead.
  w.Key("filter").BeginObject();
  w.Key("aggregated");
  WriteOptFilter(w, p.Filter.Aggregated);
  w.Key("nonAggregated");
  WriteOptFilter(w, p.Filter.NonAggregated);
  w.EndObject();
  w.Key("orderBy");
  WriteOptionalList(w, p.OrderBy, WriteOrderBy);
  w.Key("groupBy");
  WriteOptionalStrings(w, p.GroupBy);
  w.Key("parmas");
  WriteOptionalList(w, p.Parmas, [](JsonWriter& w, const QueryParma& q) {
    w.BeginObject();
    w.Key("name").String(q.Name);
    w.Key("value");
    WriteOptString(w, q.Value);
    w.Key("length");
    // A length of 0 is written as 0; only an absent one becomes null.
    if (q.Length) {
      w.Int(*q.Length);
    } else {
      w.Null();
    }
    w.EndObject();
  });
  WriteTimeRange(w, g.TimeRange);
  w.EndObject();
  return out;
}

// Differs from the metrics form in shape: columns are plain strings, and the aggregation functions
// form a list of their own instead of sitting inside each column.
std::string ToJson(const GatewayTimeSeriesParams& g) {
  const ClientTimeSeriesParams& p = g.Params;
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Key("queryType").String(p.QueryType);
  w.Key("affinityId").String(p.AffinityId);
  w.Key("tableId").String(p.TableId);
  w.Key("columns");
  WriteOptionalStrings(w, p.Columns);
  w.Key("aggregationFunctions");
  WriteOptionalStrings(w, p.AggregationFunctions);
  w.Key("aggregationIntervalMinutes").Int(p.AggregationIntervalMinutes);
  w.Key("agentsAndGroups");
  WriteRawList(w, p.AgentsAndGroups);
  w.Key("filter");
  WriteOptFilter(w, p.Filter);
  w.Key("labels");
  WriteOptionalStrings(w, p.Labels);
  w.Key("orderBy");
  WriteOptionalList(w, p.OrderBy, WriteOrderBy);
  w.Key("limit").Int(p.Limit);
  WriteTimeRange(w, g.TimeRange);
  w.EndObject();
  return out;
}

}  // namespace tessel
