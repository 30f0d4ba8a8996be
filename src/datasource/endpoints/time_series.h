// The time-series query endpoint ("time-series") and its per-agent frame builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/answer_fields.h"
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

// One wide frame per agent ("originnode" value), agents in first-seen order, read straight
// from the response's answer columns: each agent's rows are listed, put in time order, and
// its wide fields gathered through those lists. Frames that the long-to-wide conversion would
// leave long (or refuse) come back long, with the conversion's log lines, as they would from
// a long frame.
std::vector<sdk::Frame> PerAgentFramesFromAnswer(const QueryResponse& response,
                                                 const FrameLoggers& loggers);

// The answer's rows by agent: the agent of a row is its text "originnode" cell (the later
// column wins, as for any cell), "" for a row without one. Agents in first-seen order, each
// with its rows ascending.
struct AgentRows {
  std::vector<std::string> agents;
  std::vector<std::vector<size_t>> rows;
  std::vector<uint32_t> agent_of_row;
};
AgentRows GroupAnswerRowsByAgent(const MetricsAnswer& answer, AnswerCells& cells);

// Sets key = value in the labels of every field that is not a time field.
void addFieldLabel(sdk::Frame& frame, const std::string& key, const std::string& value);

}  // namespace tessel
