// The parameters of table and time-series queries: the client form the query editor sends
// under "tesselParams", and the gateway form posted to "/metrics" (the client fields at the
// top level plus the time range as text).
//
// Records hold what was read and are written back field by field in declared order: absent
// lists and optional values as null, present empty lists as [], so the gateway sees the
// difference between "not given" and "given empty".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace tessel {

using AffinityId = std::string;

// The records below mirror JSON: their names are the wire's (README, "Naming").
// NOLINTBEGIN(readability-identifier-naming)
struct MetricsFilterClause {
  std::string ColumnId;
  std::string Operator;
  sdk::json::Value UserDefinedValue;
};

struct MetricsQueryFilter {
  std::optional<std::vector<MetricsQueryFilter>> Or;
  std::optional<std::vector<MetricsQueryFilter>> And;
  std::optional<MetricsFilterClause> Clause;
};

struct MetricsQueryColumn {
  std::string Id;
  std::optional<std::string> AggregationFunction;

  // "FN(ID)" when a function is given (even an empty one), else the id alone.
  std::string AsPrintableName() const;
};

struct OrderBy {
  std::string ColumnId;
  std::optional<std::string> AggregationFunction;
  std::string Type;
};

struct QueryParma {
  std::string Name;
  std::optional<std::string> Value;
  std::optional<int64_t> Length;
};

struct MetricsFilterPair {
  std::optional<MetricsQueryFilter> Aggregated;
  std::optional<MetricsQueryFilter> NonAggregated;
};

struct StringifiedTimeRange {
  std::string From;
  std::string To;
};

struct ClientMetricsParams {
  std::string QueryType;
  std::string ApplicationCode;
  tessel::AffinityId AffinityId;
  std::string TableId;
  std::optional<std::vector<MetricsQueryColumn>> Columns;
  // Raw JSON values, kept as compact text.
  std::optional<std::vector<std::string>> AgentsAndGroups;
  bool History = false;
  MetricsFilterPair Filter;
  std::optional<std::vector<tessel::OrderBy>> OrderBy;
  std::optional<std::vector<std::string>> GroupBy;
  std::optional<std::vector<QueryParma>> Parmas;
};

struct ClientTimeSeriesParams {
  std::string QueryType;
  tessel::AffinityId AffinityId;
  std::string TableId;
  std::optional<std::vector<std::string>> Columns;
  std::optional<std::vector<std::string>> AggregationFunctions;
  int64_t AggregationIntervalMinutes = 0;
  std::optional<std::vector<std::string>> AgentsAndGroups;
  std::optional<MetricsQueryFilter> Filter;
  std::optional<std::vector<std::string>> Labels;
  std::optional<std::vector<tessel::OrderBy>> OrderBy;
  int64_t Limit = 0;
};

struct GatewayMetricsParams {
  ClientMetricsParams Params;
  StringifiedTimeRange TimeRange;
};

struct GatewayTimeSeriesParams {
  ClientTimeSeriesParams Params;
  StringifiedTimeRange TimeRange;
};
// NOLINTEND(readability-identifier-naming)

// The host's time range as text in the process's local zone.
StringifiedTimeRange ToStringifiedTimeRange(int64_t from_ms, int64_t to_ms);

GatewayMetricsParams ToGatewayMetricsParams(const ClientMetricsParams& p, int64_t from_ms,
                                            int64_t to_ms);
GatewayTimeSeriesParams ToGatewayTimeSeriesParams(const ClientTimeSeriesParams& p, int64_t from_ms,
                                                  int64_t to_ms);

// The gateway JSON bodies.
std::string ToJson(const GatewayMetricsParams& p);
std::string ToJson(const GatewayTimeSeriesParams& p);

// Reads the query JSON ({"tesselParams": {...}}) into the client form. A missing member
// leaves the parameters empty; JSON null reads as an empty object.
sdk::Result<ClientMetricsParams> ReadClientMetricsQuery(std::string_view json);
sdk::Result<ClientTimeSeriesParams> ReadClientTimeSeriesQuery(std::string_view json);

}  // namespace tessel
