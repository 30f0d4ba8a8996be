// Turns the gateway's columnar metrics answer, decoded by the generated Protocol Buffers code,
// into rows. The data source reads answers in place (metrics_wire.h); this is the reference
// decoding that the in-place reader is checked against (unit tests, fuzz_metrics_wire).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datasource/domain/source_errors.h"
#include "support/rows.h"
#include "v1/metrics.pb.h"

namespace tessel {

struct MetricsRows {
  RowSet rows;
  PerSourceErrors per_source_errors;
  std::string gateway_error;
  // Why the answer was refused (no rows then); empty for a usable answer.
  std::string malformed;
};

// Transposes the answer's columns into rows. The row count is taken from the first column of
// the first non-empty column list (timestamps, integers, floats, texts); null indices restore
// empty cells; timestamps (ms since the epoch) become instants shown at their offsets. A column
// whose values or offsets run out before the rows do leaves its remaining cells empty, unless
// such missing cells outnumber the cells the answer covers: then the answer is refused
// (`malformed`). Text cells point into `message`, which the returned rows keep alive.
MetricsRows MetricsRowsFromProto(std::shared_ptr<const tessel::v1::MetricsResponse> message);

// Milliseconds since the epoch as an instant at the given offset.
TimeValue ZonedTimeFromUnixMillis(int64_t ms, int32_t offset_seconds);

}  // namespace tessel
