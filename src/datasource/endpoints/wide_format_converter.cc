// Long-to-wide conversion of time-series frames, with the reasons logged when a frame stays
// as it is. Never fails a query: every frame comes back, converted or sorted.
#include "datasource/endpoints/frames.h"
#include "sdk/frame/wide.h"

namespace tessel {

std::vector<sdk::Frame> ConvertToWideFormat(std::vector<sdk::Frame> frames,
                                            const sdk::Logger& wide_logger) {
  // Each frame is moved out and its result put back in the same slot, so order and count stay the
  // same.
  for (auto& frame : frames) frame = convertSingleFrame(std::move(frame), wide_logger);
  return frames;
}

sdk::Frame convertSingleFrame(sdk::Frame frame, const sdk::Logger& wide_logger) {
  // A frame without fields goes back at once, unsorted and without a warning.
  if (frame.fields.empty()) return frame;
  // Sorting comes before the schema check, so a frame that stays unconverted is returned in its
  // sorted state, not as it came in.
  sdk::SortByTime(frame);
  const sdk::TimeSeriesSchema schema = sdk::Classify(frame);
  if (schema.kind != sdk::TimeSeriesKind::kLong) {
    wide_logger.Warn("Frame cannot be converted to wide format", "frameName", frame.name,
                     "schemaType", schema.name, "reason",
                     "Frame must be in long format with at least: time field, numeric value "
                     "field, and optionally label fields");
    return frame;
  }
  wide_logger.Debug("Converting frame from long to wide format", "frameName", frame.name);
  // The result is a separate frame, so the sorted long one is still there to return on failure and
  // to count for the log.
  auto wide = sdk::LongToWide(frame);
  if (!wide.ok()) {
    wide_logger.Warn("Failed to convert frame to wide format, returning original", "frameName",
                     frame.name, "error", wide.error().message());
    return frame;
  }
  wide_logger.Debug("Successfully converted frame to wide format", "frameName", frame.name,
                    "originalFields", frame.fields.size(), "wideFields", wide->fields.size());
  return std::move(wide).value();
}

}  // namespace tessel
