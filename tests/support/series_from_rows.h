// The per-agent time-series frames made from decoded rows rather than from the answer's
// columns: each agent's long frame built row by row, then converted long to wide. The plugin
// no longer ships this way; tests and fuzzers hold the answer path to it.
#pragma once

#include <vector>

#include "datasource/domain/rows.h"
#include "datasource/endpoints/frames.h"
#include "datasource/endpoints/query_response.h"
#include "sdk/frame/frame.h"

namespace series_reference {

// One wide frame per agent ("originnode" value), agents in first-seen order.
std::vector<sdk::Frame> PerAgentFramesFromRows(const tessel::QueryResponse& response,
                                               const tessel::RowSet& rows,
                                               const tessel::FrameLoggers& loggers);

// The frames of a response: those above for a time series of rows that asked for
// "originnode", otherwise what the plugin makes (tessel::getFrames).
std::vector<sdk::Frame> Frames(const tessel::QueryResponse& response,
                               const tessel::FrameLoggers& loggers);

}  // namespace series_reference
