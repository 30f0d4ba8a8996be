/*
 * Parses RFC 3339 texts into time values, putting context before the parser's reason on failure,
 * and words the warning that callers log separately.
 */
#include "datasource/frames/time_texts.h"

#include "datasource/domain/time_text.h"

namespace tessel {

sdk::Result<TimeValue> ParseRfc3339Time(std::string_view text) {
  auto t = ParseRFC3339(text);
  if (!t.ok()) return sdk::Error("failed to parse WRITETIME as RFC3339: " + t.error().message());
  return t;
}

// Only logs: returns nothing, so the frame build goes on after it.
void LogUnparsedTime(const sdk::Logger& process, std::string_view column, std::string_view text,
                     std::string_view error) {
  process.Warn("Failed to parse timestamp", "column", column, "value", text, "error", error);
}

}  // namespace tessel
