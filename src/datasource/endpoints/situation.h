// The situations query endpoint ("situations"): the current situation events as one table.
#pragma once

#include <string>
#include <vector>

#include "datasource/config/configuration.h"
#include "datasource/domain/records.h"
#include "datasource/endpoints/query_response.h"

namespace tessel {

class SituationStreamEndpoint : public DataQueryEndpointHandler {
 public:
  SituationStreamEndpoint(Configuration configuration, std::string rootPath)
      : configuration_(std::move(configuration)), rootPath_(std::move(rootPath)) {}

  std::string GetRootPath() const override { return rootPath_; }
  sdk::Result<QueryResponse> HandleQuery(const sdk::Context& ctx, const sdk::DataQuery& query,
                                         const sdk::User& user) const override;

 private:
  Configuration configuration_;
  std::string rootPath_;
};

// One row per event, in order, keyed by the record's field names.
sdk::Result<RowSet> newQueryRows(const std::vector<SituationEvent>& events);

}  // namespace tessel
