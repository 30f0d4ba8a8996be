/*
 * Shows one reader the whole body so far after each append, then finishes; 5 bytes in pieces of 2
 * give 2, 4, 5.
 */
#include "support/answer_in_pieces.h"

#include <memory>

namespace tessel {

sdk::Result<MetricsAnswer> ReadAnswerInPieces(const std::string& bytes, size_t piece) {
  MetricsAnswerReader reader;
  std::string body;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    body.append(bytes, at, piece);
    reader.Grew(body);
  }
  return reader.Finish(std::make_shared<const std::string>(std::move(body)));
}

}  // namespace tessel
