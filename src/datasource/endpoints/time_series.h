// The time-series query endpoint ("time-series") and its per-agent frame builder.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include "datasource/endpoints/answer_fields.h"
#include "datasource/endpoints/frames.h"
#include "datasource/endpoints/query_response.h"

namespace tessel {

class TimeSeriesQueryEndpoint : public ConfiguredQueryEndpoint {
 public:
  using ConfiguredQueryEndpoint::ConfiguredQueryEndpoint;

  sdk::Result<QueryResponse> HandleQuery(const sdk::Context& ctx, const sdk::DataQuery& query,
                                         const sdk::User& user) const override;
};

// The columns a time-series query asks the gateway for, in frame order.
std::vector<std::string> TimeSeriesRequestColumns(const std::vector<std::string>* labels,
                                                  const std::vector<std::string>* functions,
                                                  const std::vector<std::string>* columns);

// One wide frame per agent ("originnode" value), agents in first-seen order. With a budget,
// the agents' long frames together, then each wide frame, are admitted before they are built.
sdk::Result<std::vector<sdk::Frame>> getPerAgentTimeSeriesFrames(const QueryResponse& response,
                                                                 const RowSet& rows,
                                                                 const FrameLoggers& loggers,
                                                                 FrameBudget* budget = nullptr);
// The same frames read straight from the response's answer columns: no rows are made, each
// agent's long frame is gathered through its list of rows, already in time order.
sdk::Result<std::vector<sdk::Frame>> PerAgentFramesFromAnswer(const QueryResponse& response,
                                                              const FrameLoggers& loggers,
                                                              FrameBudget* budget = nullptr);

// The answer's rows by agent: the agent of a row is its text "originnode" cell (the later
// column wins, as for any cell), "" for a row without one. Agents in first-seen order, each
// with its rows ascending. The per-row lists come from `scratch`.
struct AgentRows {
  std::vector<std::string> agents;
  std::pmr::vector<std::pmr::vector<size_t>> rows;
  std::pmr::vector<uint32_t> agent_of_row;
};
AgentRows GroupAnswerRowsByAgent(
    const MetricsAnswer& answer, AnswerCells& cells,
    std::pmr::memory_resource* scratch = std::pmr::new_delete_resource());

// Each agent's long frame (named "<response name> - <agent>", no meta) over `columns`, its
// rows in the stable time order of its first time field (empty times first), as sorting the
// frame by time would leave them. Texts read as times that do not parse are logged per agent,
// field and row, before the frames are returned. Time orders are worked out in `scratch`.
std::vector<sdk::Frame> AgentLongFrames(
    const QueryResponse& response, const std::vector<std::string>& columns, const AgentRows& groups,
    AnswerCells& cells, const FrameLoggers& loggers,
    std::pmr::memory_resource* scratch = std::pmr::new_delete_resource());

// Sets key = value in the labels of every field that is not a time field.
void addFieldLabel(sdk::Frame& frame, const std::string& key, const std::string& value);

}  // namespace tessel
