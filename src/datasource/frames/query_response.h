// What frames are built from: a gateway answer with the columns its query asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/domain/source_errors.h"
#include "datasource/gateway/metrics_wire.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/json/value.h"
#include "sdk/log/log.h"

namespace tessel {

// A record the behaviour is written in: `requestColumns` and `perSourceErrors` keep its names
// (README, "Naming").
struct QueryResponse {
  std::string name;
  // The gateway's answer columns, read in place while frames are built.
  std::shared_ptr<const MetricsAnswer> answer;
  std::vector<std::string> requestColumns;         // NOLINT(readability-identifier-naming)
  sdk::json::Value custom;                         // the frame meta's `custom`
  std::optional<PerSourceErrors> perSourceErrors;  // NOLINT(readability-identifier-naming)
  // The column whose texts are read as times, in upper case (the name matches in any case):
  // the time buckets of a time series, WRITETIME of a history query; empty for none. The
  // endpoint that made the response sets it; it names a constant.
  std::string_view time_texts_column;
};

// How many rows the response holds.
size_t RowCount(const QueryResponse& response);

// Whether a column's texts are read as times.
bool TextsAreTimes(const QueryResponse& response, std::string_view name);

// The loggers frame building writes through: the process-wide one (timestamp texts that do
// not parse) and the long-to-wide converter's ("component" = "wide_format_converter").
struct FrameLoggers {
  sdk::Logger process;
  sdk::Logger wide;

  explicit FrameLoggers(const sdk::Logger& process_logger)
      : process(process_logger), wide(process_logger.With("component", "wide_format_converter")) {}
};

// How frames are built, apart from what they are built from.
struct FrameOptions {
  // Where the large buffers of the fields come from (the call's, Context::buffers); nullptr:
  // the allocator.
  sdk::BufferPool* buffers = nullptr;
  // Column bytes from which the requested columns of an answer are filled side by side on
  // several threads; below it a thread's start costs more than it saves.
  size_t fill_side_by_side_from = size_t{1} << 20;
};

}  // namespace tessel
