// The gateway's columnar metrics answer (`MetricsResponse`), read straight from its bytes.
//
// A large answer holds millions of cells. Decoding it into messages and those into rows costs
// many times what receiving it costs (one allocation per text cell, every cell copied twice).
// This reader walks the answer once: it checks the bytes exactly as a proto3 decoder would
// (wire structure, nesting depth, UTF-8 of every text field, packed and unpacked encodings,
// unknown fields skipped) and notes where each column lies and how many entries it holds.
// The values stay where they are: frame building reads them in place, in order, with the
// sequential readers below. Nothing is allocated per cell.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/domain/source_errors.h"
#include "sdk/core/result.h"

namespace tessel {

enum class WireKind : uint8_t { kTime, kInt64, kFloat64, kString };

// One column of the answer, as views into the answer's bytes.
struct WireColumn {
  std::string_view name;
  WireKind kind = WireKind::kInt64;
  std::string_view message;  // the column message's bytes
  size_t values = 0;         // entries of `values`
  size_t offsets = 0;        // timestamp columns: entries of `timezone_offsets_seconds`
  size_t nulls = 0;          // entries of `null_indices`
  size_t text_bytes = 0;     // text columns: bytes of all values together

  // Rows the column claims to cover.
  size_t Covered() const { return values + nulls; }
  // Values that can fill a cell: a timestamp needs its offset too.
  size_t UsableValues() const {
    return kind == WireKind::kTime ? std::min(values, offsets) : values;
  }
};

struct MetricsAnswer {
  std::shared_ptr<const std::string> bytes;  // what every view points into
  // Timestamp columns, then integer, floating-point and text columns; message order within
  // each kind. This is also the order in which a later column wins over an earlier one.
  std::vector<WireColumn> columns;
  // The first column of the first non-empty kind decides it.
  size_t rows = 0;
  // Map semantics: one entry per source, a later entry for the same source replaces it.
  PerSourceErrors per_source_errors;
  std::string gateway_error;
  // Why the answer's cells are refused (mostly holes); empty for a usable answer.
  std::string malformed;
};

// The decoder's error for bytes that are not a valid `MetricsResponse`.
inline constexpr std::string_view kInvalidWireData = "proto: cannot parse invalid wire-format data";

// Reads and checks the answer; fails with kInvalidWireData where a proto3 decoder would fail.
sdk::Result<MetricsAnswer> ReadMetricsAnswer(std::shared_ptr<const std::string> bytes);

// Reads the answer while it arrives. Each Grew walks what came since the last one, so that the
// walk is over about when the transfer is, while the bytes it reads are still in cache; a
// large column is walked as its bytes come in, not once it is whole. Finish gives what
// ReadMetricsAnswer gives for the same bytes. Nothing is walked again: a unit cut off by the
// end of what has arrived is read again only once the bytes after its start have doubled.
class MetricsAnswerReader {
 public:
  MetricsAnswerReader();
  ~MetricsAnswerReader();
  MetricsAnswerReader(const MetricsAnswerReader&) = delete;
  MetricsAnswerReader& operator=(const MetricsAnswerReader&) = delete;

  // Forgets what was read: another body starts.
  void Restart();
  // `body` is all of the answer so far; bytes given before keep their values, but their
  // storage may have moved.
  void Grew(std::string_view body);
  // The answer whose bytes are `bytes`. When they are not what Grew was shown (the reader
  // saw a different length), they are read from the start.
  sdk::Result<MetricsAnswer> Finish(std::shared_ptr<const std::string> bytes);

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

// Wire field numbers inside a column message.
inline constexpr uint32_t kValuesField = 2;
inline constexpr uint32_t kOffsetsField = 3;  // timestamp columns
uint32_t NullIndicesField(WireKind kind);

// The entries of one repeated numeric field of a column message that ReadMetricsAnswer
// accepted, in order, whether written packed, unpacked or mixed. Varint fields give the raw
// 64 bits (an int32 field's value is its low 32 bits); double fields give the bit pattern.
class WireNumbers {
 public:
  WireNumbers(std::string_view message, uint32_t field, bool fixed64)
      : scan_(message.data()),
        end_(message.data() + message.size()),
        field_(field),
        fixed64_(fixed64) {}

  // False when no entry is left.
  bool Next(uint64_t& out) {
    if (at_ == record_end_ && !NextRecord()) return false;
    if (fixed64_) {
      std::memcpy(&out, at_, 8);  // little-endian, as the wire
      at_ += 8;
      return true;
    }
    if (record_end_ - at_ >= 8) {
      // A varint of up to 8 bytes from one load: its 7-bit groups joined without a loop.
      uint64_t w = 0;
      std::memcpy(&w, at_, 8);
      const uint64_t stops = ~w & 0x8080808080808080u;
      if (stops != 0) {
        const int bytes = std::countr_zero(stops) / 8 + 1;
        if (bytes < 8) w &= (uint64_t{1} << (8 * bytes)) - 1;
        w = (w & 0x7F) | ((w >> 1) & (0x7Fu << 7)) | ((w >> 2) & (0x7Fu << 14)) |
            ((w >> 3) & (0x7Fu << 21)) | ((w >> 4) & (uint64_t{0x7F} << 28)) |
            ((w >> 5) & (uint64_t{0x7F} << 35)) | ((w >> 6) & (uint64_t{0x7F} << 42)) |
            ((w >> 7) & (uint64_t{0x7F} << 49));
        out = w;
        at_ += bytes;
        return true;
      }
    }
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<uint8_t>(*at_++);
      if (shift < 64) v |= uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) break;
    }
    out = v;
    return true;
  }

 private:
  bool NextRecord();

  const char* scan_;
  const char* end_;
  uint32_t field_;
  bool fixed64_;
  const char* at_ = nullptr;
  const char* record_end_ = nullptr;
};

// The values of a text column that ReadMetricsAnswer accepted, in order.
class WireTexts {
 public:
  explicit WireTexts(std::string_view message)
      : scan_(message.data()), end_(message.data() + message.size()) {}
  bool Next(std::string_view& out) {
    // Most texts are short values one after another: a one-byte tag and a one-byte length.
    constexpr char kValueTag = static_cast<char>((kValuesField << 3) | 2);
    if (end_ - scan_ >= 2 && scan_[0] == kValueTag && static_cast<uint8_t>(scan_[1]) < 0x80) {
      const auto size = static_cast<size_t>(static_cast<uint8_t>(scan_[1]));
      if (size <= static_cast<size_t>(end_ - scan_ - 2)) {
        out = std::string_view(scan_ + 2, size);
        scan_ += 2 + size;
        return true;
      }
    }
    return NextAfterScan(out);
  }

 private:
  bool NextAfterScan(std::string_view& out);

  const char* scan_;
  const char* end_;
};

}  // namespace tessel
