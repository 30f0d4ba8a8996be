// Texts read as times while frames are built: the time buckets of a time series and the
// WRITETIME of a history query arrive as RFC 3339 texts.
#pragma once

#include <string_view>

#include "datasource/domain/time_value.h"
#include "sdk/core/result.h"
#include "sdk/log/log.h"

namespace tessel {

// Parses a WRITETIME / TIME_BUCKET text.
sdk::Result<TimeValue> ParseRfc3339Time(std::string_view text);

// The warning for a text that was to be read as a time and did not parse, on the process
// logger.
void LogUnparsedTime(const sdk::Logger& process, std::string_view column, std::string_view text,
                     std::string_view error);

}  // namespace tessel
