// Reading query parameters from the data query's JSON.
#include "datasource/domain/query_params.h"
#include "sdk/json/decode.h"

namespace tessel {

using sdk::json::DecodeObject;
using sdk::json::Value;

// Each entry ties a JSON key to the address of the field it fills, so the record is changed in
// place and the returned status only tells whether that worked. The other readers here follow the
// same pattern.
sdk::Status DecodeJson(const Value& v, MetricsFilterClause& c) {
  return DecodeObject(v, "MetricsFilterClause",
                      {{"columnId", &c.ColumnId},
                       {"operator", &c.Operator},
                       {"userDefinedValue", &c.UserDefinedValue}});
}

// The "or" and "and" lists contain filters, so reading them leads back to this overload for each
// nested level.
sdk::Status DecodeJson(const Value& v, MetricsQueryFilter& f) {
  return DecodeObject(v, "MetricsQueryFilter",
                      {{"or", &f.Or}, {"and", &f.And}, {"clause", &f.Clause}});
}

sdk::Status DecodeJson(const Value& v, MetricsQueryColumn& c) {
  return DecodeObject(v, "MetricsQueryColumn",
                      {{"id", &c.Id}, {"aggregationFunction", &c.AggregationFunction}});
}

sdk::Status DecodeJson(const Value& v, OrderBy& o) {
  return DecodeObject(v, "OrderBy",
                      {{"columnId", &o.ColumnId},
                       {"aggregationFunction", &o.AggregationFunction},
                       {"type", &o.Type}});
}

// Length names its decoder explicitly. It stays an optional, which lets ToJson write null for a
// missing length and a number for a given one.
sdk::Status DecodeJson(const Value& v, QueryParma& q) {
  return DecodeObject(v, "QueryParma",
                      {{"name", &q.Name},
                       {"value", &q.Value},
                       {"length", &q.Length, sdk::json::DecodeOptionalInt}});
}

sdk::Status DecodeJson(const Value& v, MetricsFilterPair& f) {
  return DecodeObject(v, {{"aggregated", &f.Aggregated}, {"nonAggregated", &f.NonAggregated}});
}

// These keys match the ones ToJson writes for the metrics form, so a renamed key has to change in
// both places. "timeRange" is not read here: ToGatewayMetricsParams adds it later from millisecond
// bounds.
sdk::Status DecodeJson(const Value& v, ClientMetricsParams& p) {
  return DecodeObject(v, "ClientMetricsParams",
                      {{"queryType", &p.QueryType},
                       {"applicationCode", &p.ApplicationCode},
                       {"affinityId", &p.AffinityId},
                       {"tableId", &p.TableId},
                       {"columns", &p.Columns},
                       {"agentsAndGroups", &p.AgentsAndGroups, sdk::json::DecodeRawList},
                       {"history", &p.History},
                       {"filter", &p.Filter},
                       {"orderBy", &p.OrderBy},
                       {"groupBy", &p.GroupBy},
                       {"parmas", &p.Parmas}});
}

// The agentsAndGroups entries are kept raw by DecodeRawList, which is what lets WriteRawList pass
// them on without quoting them.
sdk::Status DecodeJson(const Value& v, ClientTimeSeriesParams& p) {
  return DecodeObject(
      v, "ClientTimeSeriesParams",
      {{"queryType", &p.QueryType},
       {"affinityId", &p.AffinityId},
       {"tableId", &p.TableId},
       {"columns", &p.Columns},
       {"aggregationFunctions", &p.AggregationFunctions},
       {"aggregationIntervalMinutes", &p.AggregationIntervalMinutes, sdk::json::DecodeInt},
       {"agentsAndGroups", &p.AgentsAndGroups, sdk::json::DecodeRawList},
       {"filter", &p.Filter},
       {"labels", &p.Labels},
       {"orderBy", &p.OrderBy},
       {"limit", &p.Limit}});
}

namespace {

// Shared body of the two public readers. The parameters sit one level down, under "tesselParams",
// and the type of Params selects which DecodeJson overload reads them.
template <typename Params>
sdk::Result<Params> ReadClientQuery(std::string_view json) {
  Params params;
  sdk::Status s = sdk::json::DecodeDocumentWith(json, [&](const Value& v) {
    return DecodeObject(v, "ClientQuery", {{"tesselParams", &params}});
  });
  // A failure may come after some fields were already filled, so the error is returned and the
  // half-read params are dropped.
  if (!s.ok()) return s.error();
  return params;
}

}  // namespace

// The template is local to this file, so these two plain functions are what other code can call.
sdk::Result<ClientMetricsParams> ReadClientMetricsQuery(std::string_view json) {
  return ReadClientQuery<ClientMetricsParams>(json);
}

sdk::Result<ClientTimeSeriesParams> ReadClientTimeSeriesQuery(std::string_view json) {
  return ReadClientQuery<ClientTimeSeriesParams>(json);
}

}  // namespace tessel
