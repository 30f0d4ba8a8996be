// Long-to-wide conversion of time-series frames, with the reasons logged when a frame stays
// as it is.
#pragma once

#include <vector>

#include "datasource/frames/result_bound.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"
#include "sdk/log/log.h"

namespace tessel {

// Long-to-wide conversion of every frame; the list keeps its length and order. Fails only
// when a wide frame would pass the budget; otherwise every frame comes back, converted or
// sorted by time.
sdk::Result<std::vector<sdk::Frame>> ConvertToWideFormat(std::vector<sdk::Frame> frames,
                                                         const sdk::Logger& wide_logger,
                                                         FrameBudget* budget = nullptr);
sdk::Result<sdk::Frame> ConvertSingleFrame(sdk::Frame frame, const sdk::Logger& wide_logger,
                                           FrameBudget* budget = nullptr);

}  // namespace tessel
