// The gateway's answer read as the HTTP client shows it while it arrives: in pieces, the
// body's storage moving as it grows.
#pragma once

#include <cstddef>
#include <string>

#include "datasource/gateway/metrics_wire.h"

namespace tessel {

// What MetricsAnswerReader gives for `bytes` shown in pieces of `piece` bytes (at least 1).
sdk::Result<MetricsAnswer> ReadAnswerInPieces(const std::string& bytes, size_t piece);

}  // namespace tessel
