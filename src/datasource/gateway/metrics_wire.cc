#include "datasource/gateway/metrics_wire.h"

#include <bit>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "sdk/text/utf8.h"

namespace tessel {
namespace {

// How deeply groups and messages may nest, as in the reference decoder: the answer itself is
// level 0, a column or map entry uses one level, every group one more.
constexpr int kRecursionLimit = 100;

enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

// Field numbers of the answer message.
enum AnswerField : uint32_t {
  kStatus = 1,
  kInt64Columns = 2,
  kFloat64Columns = 3,
  kStringColumns = 4,
  kTimestampColumns = 5,
  kPerSourceErrors = 6,
  kGatewayError = 7,
};

// A field's tag: at most 5 bytes, bits past 32 dropped.
bool ReadTag(const char*& p, const char* end, uint32_t& tag) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (p == end) return false;
    const auto b = static_cast<uint8_t>(*p++);
    v |= static_cast<uint32_t>(b & 0x7Fu) << (7 * i);
    if (b < 0x80) {
      tag = v;
      return true;
    }
  }
  return false;
}

// At most 10 bytes; bits past 64 dropped.
bool SkipVarint(const char*& p, const char* end) {
  for (int i = 0; i < 10; ++i) {
    if (p == end) return false;
    if (static_cast<uint8_t>(*p++) < 0x80) return true;
  }
  return false;
}

// A length prefix (at most 5 bytes, below 2 GiB) and the bytes it announces.
bool ReadLengthDelimited(const char*& p, const char* end, std::string_view& out) {
  uint32_t size = 0;
  for (int i = 0;; ++i) {
    if (p == end) return false;
    const auto b = static_cast<uint8_t>(*p++);
    if (i == 4) {
      if (b >= 8) return false;
      size |= static_cast<uint32_t>(b) << 28;
      break;
    }
    size |= static_cast<uint32_t>(b & 0x7Fu) << (7 * i);
    if (b < 0x80) break;
  }
  if (size > static_cast<size_t>(end - p)) return false;
  out = std::string_view(p, size);
  p += size;
  return true;
}

bool Advance(const char*& p, const char* end, size_t n) {
  if (n > static_cast<size_t>(end - p)) return false;
  p += n;
  return true;
}

bool ValidText(std::string_view s) { return sdk::text::IsValidUtf8(s); }

bool SkipField(const char*& p, const char* end, uint32_t tag, int depth);

// The rest of a group whose start tag was read: fields up to the end tag of the same number.
bool SkipGroup(const char*& p, const char* end, uint32_t number, int depth) {
  if (--depth < 0) return false;
  while (p < end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag) || tag == 0) return false;
    if ((tag & 7) == kEndGroup) return (tag >> 3) == number;
    if (!SkipField(p, end, tag, depth)) return false;
  }
  return false;
}

// Skips a field of no interest (tag read, not an end tag). Fails where the reference decoder
// fails: field number 0, wire types 6 and 7, anything cut short.
bool SkipField(const char*& p, const char* end, uint32_t tag, int depth) {
  if ((tag >> 3) == 0) return false;
  std::string_view unused;
  switch (tag & 7) {
    case kVarint:
      return SkipVarint(p, end);
    case kFixed64:
      return Advance(p, end, 8);
    case kLengthDelimited:
      return ReadLengthDelimited(p, end, unused);
    case kStartGroup:
      return SkipGroup(p, end, tag >> 3, depth);
    case kFixed32:
      return Advance(p, end, 4);
    default:
      return false;
  }
}

// A packed record of varints: each at most 10 bytes, the last one complete.
bool CountPackedVarints(std::string_view record, size_t& count) {
  size_t run = 0;  // continuation bytes since the last varint's end
  size_t n = 0;
  size_t i = 0;
  // Eight bytes at a time: a varint ends at each byte whose high bit is clear.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  for (; i + 8 <= record.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, record.data() + i, 8);
    const uint64_t stops = ~w & kHigh;
    if (stops == 0) {
      run += 8;
      if (run >= 10) return false;
      continue;
    }
    if (run + std::countr_zero(stops) / 8 >= 10) return false;
    // One bit per ending byte, summed by the multiply into the top byte (no popcount
    // instruction is assumed of the target).
    n += static_cast<size_t>(((stops >> 7) * 0x0101010101010101u) >> 56);
    run = static_cast<size_t>(std::countl_zero(stops)) / 8;
  }
  for (const char c : record.substr(i)) {
    if (static_cast<uint8_t>(c) & 0x80) {
      if (++run == 10) return false;
    } else {
      run = 0;
      ++n;
    }
  }
  if (run != 0) return false;
  count += n;
  return true;
}

// One entry or packed record of a repeated varint field.
bool CountVarints(const char*& p, const char* end, uint32_t wire_type, size_t& count, bool& known) {
  known = true;
  if (wire_type == kVarint) {
    ++count;
    return SkipVarint(p, end);
  }
  if (wire_type == kLengthDelimited) {
    std::string_view record;
    return ReadLengthDelimited(p, end, record) && CountPackedVarints(record, count);
  }
  known = false;
  return true;
}

bool ReadText(const char*& p, const char* end, std::string_view& out) {
  return ReadLengthDelimited(p, end, out) && ValidText(out);
}

bool ScanColumn(std::string_view message, WireKind kind, WireColumn& c) {
  c.kind = kind;
  c.message = message;
  const char* p = message.data();
  const char* end = p + message.size();
  const int depth = kRecursionLimit - 1;
  const uint32_t nulls_field = NullIndicesField(kind);
  while (p < end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag) || tag == 0 || (tag & 7) == kEndGroup) return false;
    const uint32_t number = tag >> 3;
    const uint32_t wire_type = tag & 7;
    bool known = false;
    bool ok = true;
    if (number == 1 && wire_type == kLengthDelimited) {
      known = true;
      ok = ReadText(p, end, c.name);
    } else if (number == kValuesField) {
      switch (kind) {
        case WireKind::kString:
          if (wire_type == kLengthDelimited) {
            known = true;
            std::string_view text;
            ok = ReadText(p, end, text);
            ++c.values;
            c.text_bytes += text.size();
          }
          break;
        case WireKind::kFloat64:
          if (wire_type == kFixed64) {
            known = true;
            ok = Advance(p, end, 8);
            ++c.values;
          } else if (wire_type == kLengthDelimited) {
            known = true;
            std::string_view record;
            ok = ReadLengthDelimited(p, end, record) && record.size() % 8 == 0;
            c.values += record.size() / 8;
          }
          break;
        case WireKind::kTime:
        case WireKind::kInt64:
          ok = CountVarints(p, end, wire_type, c.values, known);
          break;
      }
    } else if (number == nulls_field) {
      ok = CountVarints(p, end, wire_type, c.nulls, known);
    } else if (kind == WireKind::kTime && number == kOffsetsField) {
      ok = CountVarints(p, end, wire_type, c.offsets, known);
    }
    if (!ok) return false;
    if (!known && !SkipField(p, end, tag, depth)) return false;
  }
  return true;
}

// One entry of the per-source error map: key 1, value 2, both text.
bool ScanMapEntry(std::string_view message, std::string_view& key, std::string_view& value) {
  const char* p = message.data();
  const char* end = p + message.size();
  while (p < end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag) || tag == 0 || (tag & 7) == kEndGroup) return false;
    const uint32_t number = tag >> 3;
    const bool text = (tag & 7) == kLengthDelimited;
    bool ok = true;
    if (number == 1 && text) {
      ok = ReadText(p, end, key);
    } else if (number == 2 && text) {
      ok = ReadText(p, end, value);
    } else {
      ok = SkipField(p, end, tag, kRecursionLimit - 1);
    }
    if (!ok) return false;
  }
  return true;
}

// Cells that neither a value nor a null index covers. A consistent answer pays at least a
// byte on the wire for every cell; cells a short column leaves uncovered cost memory but
// nothing on the wire, so one long first column and many empty ones would let an answer of a
// few megabytes claim hundreds of gigabytes. Such an answer is refused once its holes
// outnumber the entries it carries; a column that merely runs a little short keeps its
// missing cells empty.
std::string HoleCheck(const std::vector<WireColumn>& columns, size_t n) {
  uint64_t entries = 0;
  uint64_t holes = 0;
  for (const WireColumn& c : columns) {
    const size_t covered = std::min(c.UsableValues() + c.nulls, n);
    entries += covered;
    holes += n - covered;
  }
  if (holes <= entries) return {};
  return "malformed metrics answer: " + std::to_string(holes) + " of its " +
         std::to_string(holes + entries) + " cells (" + std::to_string(n) +
         " rows) have neither a value nor a null index";
}

// What the walk over the answer's top-level fields collects, as views into its bytes.
struct AnswerParts {
  // Per kind, in message order; joined in fill order at the end.
  std::vector<WireColumn> by_kind[4];
  // Map semantics: a later entry for a source replaces its error, in the first one's place.
  std::unordered_map<std::string_view, size_t> source_index;
  std::vector<std::pair<std::string_view, std::string_view>> sources;
  std::string_view gateway_error;
};

WireKind KindOfColumnField(uint32_t number) {
  return number == kTimestampColumns ? WireKind::kTime
         : number == kInt64Columns   ? WireKind::kInt64
         : number == kFloat64Columns ? WireKind::kFloat64
                                     : WireKind::kString;
}

// One length-delimited top-level field; false where a proto3 decoder would fail.
bool ReadAnswerField(uint32_t number, std::string_view record, AnswerParts& parts) {
  switch (number) {
    case kStatus:
      return ValidText(record);
    case kGatewayError:
      if (!ValidText(record)) return false;
      parts.gateway_error = record;
      return true;
    case kPerSourceErrors: {
      std::string_view key;
      std::string_view value;
      if (!ScanMapEntry(record, key, value)) return false;
      auto [it, inserted] = parts.source_index.try_emplace(key, parts.sources.size());
      if (inserted) {
        parts.sources.emplace_back(key, value);
      } else {
        parts.sources[it->second].second = value;
      }
      return true;
    }
    default: {
      const WireKind kind = KindOfColumnField(number);
      WireColumn& c = parts.by_kind[static_cast<size_t>(kind)].emplace_back();
      return ScanColumn(record, kind, c);
    }
  }
}

// Walks the answer's top-level fields, skipping unknown ones; false where a proto3 decoder
// would fail.
bool WalkAnswer(std::string_view bytes, AnswerParts& parts) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag) || tag == 0 || (tag & 7) == kEndGroup) return false;
    const uint32_t number = tag >> 3;
    if ((tag & 7) != kLengthDelimited || number < kStatus || number > kGatewayError) {
      if (!SkipField(p, end, tag, kRecursionLimit)) return false;
      continue;
    }
    std::string_view record;
    if (!ReadLengthDelimited(p, end, record) || !ReadAnswerField(number, record, parts)) {
      return false;
    }
  }
  return true;
}

// The columns in fill order; the first column of the first non-empty kind sets the rows.
void JoinColumns(const AnswerParts& parts, MetricsAnswer& answer) {
  size_t total = 0;
  for (const auto& list : parts.by_kind) total += list.size();
  answer.columns.reserve(total);
  for (const auto& list : parts.by_kind) {
    if (answer.rows == 0 && answer.columns.empty() && !list.empty()) {
      answer.rows = list.front().Covered();
    }
    answer.columns.insert(answer.columns.end(), list.begin(), list.end());
  }
}

}  // namespace

uint32_t NullIndicesField(WireKind kind) { return kind == WireKind::kTime ? 4 : 3; }

sdk::Result<MetricsAnswer> ReadMetricsAnswer(std::shared_ptr<const std::string> bytes) {
  const sdk::Error invalid{std::string(kInvalidWireData)};
  if (!bytes) bytes = std::make_shared<const std::string>();
  if (bytes->size() > static_cast<size_t>(INT_MAX)) return invalid;
  AnswerParts parts;
  if (!WalkAnswer(*bytes, parts)) return invalid;

  MetricsAnswer answer;
  JoinColumns(parts, answer);
  answer.per_source_errors.reserve(parts.sources.size());
  for (const auto& [source, error] : parts.sources) {
    answer.per_source_errors.emplace_back(std::string(source), std::string(error));
  }
  answer.gateway_error = std::string(parts.gateway_error);
  answer.malformed = HoleCheck(answer.columns, answer.rows);
  answer.bytes = std::move(bytes);
  return answer;
}

bool WireNumbers::NextRecord() {
  while (scan_ < end_) {
    uint32_t tag = 0;
    if (!ReadTag(scan_, end_, tag)) break;
    const uint32_t wire_type = tag & 7;
    if ((tag >> 3) == field_) {
      if (wire_type == kLengthDelimited) {
        std::string_view record;
        if (!ReadLengthDelimited(scan_, end_, record)) break;
        if (record.empty()) continue;
        at_ = record.data();
        record_end_ = record.data() + record.size();
        return true;
      }
      if (wire_type == (fixed64_ ? kFixed64 : kVarint)) {
        at_ = scan_;
        if (!SkipField(scan_, end_, tag, kRecursionLimit)) break;
        record_end_ = scan_;
        return true;
      }
    }
    if (!SkipField(scan_, end_, tag, kRecursionLimit)) break;
  }
  scan_ = end_;
  at_ = record_end_ = nullptr;
  return false;
}

bool WireTexts::NextAfterScan(std::string_view& out) {
  while (scan_ < end_) {
    uint32_t tag = 0;
    if (!ReadTag(scan_, end_, tag)) break;
    if (tag == ((kValuesField << 3) | kLengthDelimited)) {
      if (!ReadLengthDelimited(scan_, end_, out)) break;
      return true;
    }
    if (!SkipField(scan_, end_, tag, kRecursionLimit)) break;
  }
  scan_ = end_;
  return false;
}

}  // namespace tessel
