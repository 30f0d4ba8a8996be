#include "datasource/frames/wide_frames.h"

#include "sdk/frame/wide.h"

namespace tessel {

sdk::Result<std::vector<sdk::Frame>> ConvertToWideFormat(std::vector<sdk::Frame> frames,
                                                         const sdk::Logger& wide_logger,
                                                         FrameBudget* budget) {
  for (auto& frame : frames) {
    SDK_ASSIGN_OR_RETURN(frame, ConvertSingleFrame(std::move(frame), wide_logger, budget));
  }
  return frames;
}

sdk::Result<sdk::Frame> ConvertSingleFrame(sdk::Frame frame, const sdk::Logger& wide_logger,
                                           FrameBudget* budget) {
  if (frame.fields.empty()) return frame;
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
  // The wide frame is admitted to the query's budget once its size is known, before it is
  // built: one time bucket with a distinct label per row is a field per row.
  sdk::Status admitted;
  sdk::WideAdmission admit;
  if (budget != nullptr) {
    admit = [&](size_t fields, size_t rows) {
      admitted = budget->AdmitWide(fields, rows);
      return admitted;
    };
  }
  auto wide = sdk::LongToWide(frame, admit);
  // A refusal of the budget fails the query; any other failure keeps the long frame.
  SDK_RETURN_IF_ERROR(admitted);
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
