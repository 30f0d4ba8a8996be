// Frames built from rows, cell by cell: the reference the data source's frames, read in place
// from the gateway's answer, are held against (unit tests, fuzzers). The response gives the
// name, request columns, meta and the column whose texts are read as times; its answer is not
// read.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/frames/query_response.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"
#include "support/rows.h"

namespace tessel {

// One frame (no meta) with one nullable field per column name, in that order, from the rows
// at `row_indices` (all rows when empty and `all_rows`). Cells under `leave_out` are ignored;
// with an empty `leave_out`, cells under the empty name are. A column named twice gets the
// same field twice; of several row columns of one name, the later wins in a row where both
// have a value.
sdk::Frame RowFrame(const QueryResponse& response, std::string name, const RowSet& rows,
                    std::span<const size_t> row_indices, bool all_rows,
                    const std::vector<std::string>& columns, std::string_view leave_out,
                    const FrameLoggers& loggers);

// What TableFrames, TimeSeriesFrames and AgentTimeSeriesFrames give for an answer of these
// rows.
std::vector<sdk::Frame> RowTableFrames(const QueryResponse& response, const RowSet& rows,
                                       const FrameLoggers& loggers);
std::vector<sdk::Frame> RowTimeSeriesFrames(const QueryResponse& response, const RowSet& rows,
                                            const FrameLoggers& loggers);
std::vector<sdk::Frame> RowAgentTimeSeriesFrames(const QueryResponse& response, const RowSet& rows,
                                                 const FrameLoggers& loggers);

}  // namespace tessel
