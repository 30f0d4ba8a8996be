// The table query endpoint ("metrics"): one table's columns with filters, ordering,
// grouping, aggregation and the history switch, answered as one frame.
#pragma once

#include <string>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/query_response.h"

namespace tessel {

class MetricsQueryEndpoint : public DataQueryEndpointHandler {
 public:
  MetricsQueryEndpoint(Configuration configuration, std::string rootPath)
      : configuration_(std::move(configuration)), rootPath_(std::move(rootPath)) {}

  std::string GetRootPath() const override { return rootPath_; }
  sdk::Result<QueryResponse> HandleQuery(const sdk::Context& ctx, const sdk::DataQuery& query,
                                         const sdk::User& user) const override;

 private:
  Configuration configuration_;
  std::string rootPath_;
};

}  // namespace tessel
