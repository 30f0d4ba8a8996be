// The situations query endpoint ("situations"): the current situation events as one table.
#pragma once

#include "datasource/endpoints/query_endpoint.h"

namespace tessel {

class SituationsQueryEndpoint : public ConfiguredQueryEndpoint {
 public:
  using ConfiguredQueryEndpoint::ConfiguredQueryEndpoint;

  sdk::Result<std::unique_ptr<const QueryResult>> HandleQuery(const sdk::Context& ctx,
                                                              const sdk::DataQuery& query,
                                                              const sdk::User& user) const override;
};

}  // namespace tessel
