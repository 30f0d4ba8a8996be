// The situations query endpoint ("situations"): the current situation events as one table.
#pragma once

#include <string>
#include <vector>

#include "datasource/domain/records.h"
#include "datasource/endpoints/query_response.h"

namespace tessel {

class SituationStreamEndpoint : public ConfiguredQueryEndpoint {
 public:
  using ConfiguredQueryEndpoint::ConfiguredQueryEndpoint;

  sdk::Result<QueryResponse> HandleQuery(const sdk::Context& ctx, const sdk::DataQuery& query,
                                         const sdk::User& user) const override;
};

// One row per event, in order, keyed by the record's field names.
sdk::Result<RowSet> newQueryRows(const std::vector<SituationEvent>& events);

}  // namespace tessel
