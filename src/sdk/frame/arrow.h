// Encodes a frame as one Apache Arrow IPC file, the form Grafana decodes: magic, schema
// message, one record batch, end-of-stream marker, footer (repeating the schema) and magic.
// Schema metadata carries "name", "refId" and, when the frame has meta, "meta" (JSON); field
// metadata carries "labels" and "config" (JSON, when present) and the "tstype" hint. Times are
// Timestamp(NANOSECOND) without a time zone.
//
// The file is laid out in one pass as pieces that refer to the fields' own buffers; it can be
// sent as those pieces or joined into a string reserved to its exact size. Pure functions;
// safe to call from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace sdk {

// An Arrow file as the byte ranges that make it up, in order: what the writer made itself
// (messages, text offsets, padding, footer; kept in `made`) and the field buffers of the frame
// as they lie, not copied. The views into the frame stay valid while the frame is neither
// changed nor destroyed; the pieces may be moved.
struct ArrowPieces {
  ZeroedVector<char> made;
  std::vector<std::string_view> pieces;
  size_t size = 0;  // bytes of all pieces
};

// Fails when the fields' lengths differ or a text field holds more than 2 GiB (Arrow's Utf8
// has 32-bit offsets).
Result<ArrowPieces> TryEncodeArrowPieces(const Frame& frame);

// The same file in one string.
Result<std::string> TryEncodeArrowFile(const Frame& frame);

// As TryEncodeArrowFile, but returns an empty string on failure (not a valid Arrow file).
std::string EncodeArrowFile(const Frame& frame);

}  // namespace sdk
