// The frames of a time series: one wide frame, or one wide frame per agent when the agent
// ("originnode") is among the labels.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include "datasource/frames/answer_fields.h"
#include "datasource/frames/query_response.h"
#include "datasource/frames/result_bound.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace tessel {

// The answer's frame with the meta, long-to-wide converted (one empty frame without rows).
// With a budget, the wide frame is admitted to it before it is built.
sdk::Result<std::vector<sdk::Frame>> TimeSeriesFrames(const QueryResponse& response,
                                                      const FrameLoggers& loggers,
                                                      FrameBudget* budget = nullptr,
                                                      const FrameOptions& options = {});

// One wide frame per agent ("originnode" value; rows without a text agent form the agent ""),
// agents in first-seen order, the agent a label of every value field, the meta on the first
// frame (one empty frame without rows). With a budget, the agents' long frames together, then
// each wide frame, are admitted before they are built.
sdk::Result<std::vector<sdk::Frame>> AgentTimeSeriesFrames(const QueryResponse& response,
                                                           const FrameLoggers& loggers,
                                                           FrameBudget* budget = nullptr,
                                                           const FrameOptions& options = {});

// The stages of the per-agent frames, for benchmarks.
//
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
void AddFieldLabel(sdk::Frame& frame, const std::string& key, const std::string& value);

}  // namespace tessel
