// The table frame of a gateway answer: one field per request column, read in place.
#pragma once

#include <vector>

#include "datasource/frames/query_response.h"
#include "datasource/frames/result_bound.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace tessel {

// The answer as one frame named after the response, a field per request column (a column
// named twice gets the same field twice), no meta. Large answers are filled side by side.
// With a budget, a cancelled call stops between fields with the budget's error.
sdk::Result<sdk::Frame> AnswerTableFrame(const QueryResponse& response, const FrameLoggers& loggers,
                                         const FrameBudget* budget = nullptr,
                                         const FrameOptions& options = {});

// The frames of a table query: the answer's frame with the meta, or one empty frame with the
// meta when there are no rows.
sdk::Result<std::vector<sdk::Frame>> TableFrames(const QueryResponse& response,
                                                 const FrameLoggers& loggers,
                                                 FrameBudget* budget = nullptr,
                                                 const FrameOptions& options = {});

}  // namespace tessel
