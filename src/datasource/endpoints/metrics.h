// The table query endpoint ("metrics"): one table's columns with filters, ordering,
// grouping, aggregation and the history switch, answered as one frame.
#pragma once

#include "datasource/endpoints/query_endpoint.h"

namespace tessel {

class MetricsQueryEndpoint : public ConfiguredQueryEndpoint {
 public:
  using ConfiguredQueryEndpoint::ConfiguredQueryEndpoint;

  sdk::Result<std::unique_ptr<const QueryResult>> HandleQuery(const sdk::Context& ctx,
                                                              const sdk::DataQuery& query,
                                                              const sdk::User& user) const override;
};

}  // namespace tessel
