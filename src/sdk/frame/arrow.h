// Encodes a frame as one Apache Arrow IPC file, the form Grafana decodes: magic, schema
// message, one record batch, end-of-stream marker, footer (repeating the schema) and magic.
// Schema metadata carries "name", "refId" and, when the frame has meta, "meta" (JSON); field
// metadata carries "labels" and "config" (JSON, when present) and the "tstype" hint. Times are
// Timestamp(NANOSECOND) without a time zone.
//
// The file is written in one pass straight into a string reserved to its exact size. Pure
// functions; safe to call from several threads.
#pragma once

#include <string>

#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace sdk {

// Fails when the fields' lengths differ or a text field holds more than 2 GiB (Arrow's Utf8
// has 32-bit offsets).
Result<std::string> TryEncodeArrowFile(const Frame& frame);

// As TryEncodeArrowFile, but returns an empty string on failure (not a valid Arrow file).
std::string EncodeArrowFile(const Frame& frame);

}  // namespace sdk
