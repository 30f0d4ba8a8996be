// The time-series query endpoint ("time-series") and its per-agent frame builder.
#pragma once

#include <string>
#include <vector>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/frames.h"
#include "datasource/endpoints/query_response.h"

namespace tessel {

class TimeSeriesQueryEndpoint : public DataQueryEndpointHandler {
 public:
  TimeSeriesQueryEndpoint(Configuration configuration, std::string rootPath)
      : configuration_(std::move(configuration)), rootPath_(std::move(rootPath)) {}

  std::string GetRootPath() const override { return rootPath_; }
  sdk::Result<QueryResponse> HandleQuery(const sdk::Context& ctx, const sdk::DataQuery& query,
                                         const sdk::User& user) const override;

 private:
  Configuration configuration_;
  std::string rootPath_;
};

// The columns a time-series query asks the gateway for, in frame order.
std::vector<std::string> TimeSeriesRequestColumns(const std::vector<std::string>* labels,
                                                  const std::vector<std::string>* functions,
                                                  const std::vector<std::string>* columns);

// One wide frame per agent ("originnode" value), agents in first-seen order.
std::vector<sdk::Frame> getPerAgentTimeSeriesFrames(const QueryResponse& response,
                                                    const RowSet& rows,
                                                    const FrameLoggers& loggers);

// Sets key = value in the labels of every field that is not a time field.
void addFieldLabel(sdk::Frame& frame, const std::string& key, const std::string& value);

}  // namespace tessel
