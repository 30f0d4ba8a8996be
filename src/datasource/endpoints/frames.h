// Frame building: turns an endpoint's QueryResponse into the frames of one query's answer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/domain/rows.h"
#include "datasource/endpoints/query_response.h"
#include "datasource/endpoints/result_bound.h"
#include "sdk/frame/frame.h"
#include "sdk/log/log.h"

namespace tessel {

// The loggers frame building writes through: the process-wide one (timestamp texts that do
// not parse) and the long-to-wide converter's ("component" = "wide_format_converter").
struct FrameLoggers {
  sdk::Logger process;
  sdk::Logger wide;

  explicit FrameLoggers(const sdk::Logger& process_logger)
      : process(process_logger), wide(process_logger.With("component", "wide_format_converter")) {}
};

// The frames for a successful query: one empty frame when there are no rows, the per-agent
// frames of a time series that asked for "originnode", otherwise one frame (long-to-wide
// converted for time series). With a budget, the shapes a time series takes (its per-agent
// frames, its wide frames) are admitted to it before they are built, and the query fails with
// the budget's error when they would pass it.
sdk::Result<std::vector<sdk::Frame>> getFrames(const QueryResponse& response,
                                               const FrameLoggers& loggers,
                                               FrameBudget* budget = nullptr);

// One frame (no meta) with one nullable field per column name, in that order, from the rows
// at `row_indices` (all rows when empty and `all_rows`). Cells under `leave_out` are ignored;
// with an empty `leave_out`, cells under the empty name are.
sdk::Frame buildFrame(const QueryResponse& response, std::string name, const RowSet& rows,
                      std::span<const size_t> row_indices, bool all_rows,
                      const std::vector<std::string>& columns, std::string_view leave_out,
                      const FrameLoggers& loggers);

// Sets the frame's meta: the response's custom data and one warning notice per source error.
void attachMeta(sdk::Frame& frame, const QueryResponse& response);

// Whether a column's texts are read as times: time buckets of a time series, WRITETIME of a
// history query (names in any case).
bool TextsAreTimes(const QueryResponse& response, std::string_view name);
// The warning for a text that was to be read as a time and did not parse.
void LogUnparsedTime(const FrameLoggers& loggers, std::string_view column, std::string_view text,
                     std::string_view error);

// Parses a WRITETIME / TIME_BUCKET text.
sdk::Result<TimeValue> parseRFC3339Time(std::string_view text);

// Long-to-wide conversion of every frame; the list keeps its length and order. Fails only
// when a wide frame would pass the budget.
sdk::Result<std::vector<sdk::Frame>> ConvertToWideFormat(std::vector<sdk::Frame> frames,
                                                         const sdk::Logger& wide_logger,
                                                         FrameBudget* budget = nullptr);
sdk::Result<sdk::Frame> convertSingleFrame(sdk::Frame frame, const sdk::Logger& wide_logger,
                                           FrameBudget* budget = nullptr);

}  // namespace tessel
