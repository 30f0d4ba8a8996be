// Decodes a gzip answer body as it arrives.
//
// The client asks for gzip only and decodes it itself, one layer, as Go's transport does: an
// answer in any other encoding (deflate, zstd, "gzip, gzip") reaches the caller as it came and
// fails in the caller's decoder. The decoded bytes go to a sink that bounds them, so a small
// answer cannot unfold into an unbounded one. Concatenated gzip members are read one after
// another, as Go's gzip reader does. Error texts are Go's where they have a counterpart.
// Not safe for concurrent use: one reader per transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "sdk/core/result.h"

namespace sdk::http {

class GzipReader {
 public:
  // Takes the next decoded bytes; false stops decoding (Feed then fails with "stopped").
  using Sink = std::function<bool(std::string_view)>;

  GzipReader();
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Decodes the next bytes of the body into `sink`.
  Status Feed(std::string_view in, const Sink& sink);
  // The body has ended: fails with "unexpected EOF" when it ended inside a member.
  Status Finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sdk::http
