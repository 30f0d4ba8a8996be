// The time-series query endpoint ("time-series"): bucketed values per label, one wide frame,
// or one per agent when the agent ("originnode") is a label.
#pragma once

#include <string>
#include <vector>

#include "datasource/endpoints/query_endpoint.h"

namespace tessel {

class TimeSeriesQueryEndpoint : public ConfiguredQueryEndpoint {
 public:
  using ConfiguredQueryEndpoint::ConfiguredQueryEndpoint;

  sdk::Result<std::unique_ptr<const QueryResult>> HandleQuery(const sdk::Context& ctx,
                                                              const sdk::DataQuery& query,
                                                              const sdk::User& user) const override;
};

// The columns a time-series query asks the gateway for, in frame order.
std::vector<std::string> TimeSeriesRequestColumns(const std::vector<std::string>* labels,
                                                  const std::vector<std::string>* functions,
                                                  const std::vector<std::string>* columns);

// The frames' shape: one wide frame per agent when the agent's column ("originnode", exactly)
// is asked for, otherwise one wide frame.
AnswerShape TimeSeriesShape(const std::vector<std::string>& request_columns);

}  // namespace tessel
