// The meta every query's first frame carries: the gateway's debug data and a notice per
// monitoring server that failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "datasource/domain/source_errors.h"
#include "sdk/frame/frame.h"
#include "sdk/json/value.h"

namespace tessel {

// Sets the frame's meta: `custom` and one warning notice per source error.
void AttachMeta(sdk::Frame& frame, const sdk::json::Value& custom,
                const std::optional<PerSourceErrors>& per_source_errors);

// The answer of a query without rows: one frame of that name, no fields, with the meta.
std::vector<sdk::Frame> EmptyResultFrames(std::string name, const sdk::json::Value& custom,
                                          const std::optional<PerSourceErrors>& per_source_errors);

}  // namespace tessel
