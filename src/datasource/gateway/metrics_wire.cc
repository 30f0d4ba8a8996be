#include "datasource/gateway/metrics_wire.h"

#include <array>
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

// Counts the varints that end in `piece`, a piece of a packed record; `run` carries the
// continuation bytes of a varint the piece before left open. False for a varint of more than
// 10 bytes. The record is whole once the last piece leaves `run` at 0.
bool CountVarintEnds(std::string_view piece, size_t& run_io, size_t& count) {
  size_t run = run_io;  // in a register: `count` might alias it
  size_t n = 0;
  size_t i = 0;
  // Eight bytes at a time: a varint ends at each byte whose high bit is clear.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  for (; i + 8 <= piece.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, piece.data() + i, 8);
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
  for (const char c : piece.substr(i)) {
    if (static_cast<uint8_t>(c) & 0x80) {
      if (++run == 10) return false;
    } else {
      run = 0;
      ++n;
    }
  }
  run_io = run;
  count += n;
  return true;
}

bool ReadText(const char*& p, const char* end, std::string_view& out) {
  return ReadLengthDelimited(p, end, out) && ValidText(out);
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

WireKind KindOfColumnField(uint32_t number) {
  return number == kTimestampColumns ? WireKind::kTime
         : number == kInt64Columns   ? WireKind::kInt64
         : number == kFloat64Columns ? WireKind::kFloat64
                                     : WireKind::kString;
}

// What reading one unit of the answer came to: read, cut off by the end of the bytes that
// have arrived (to be read when more are here), or refused.
enum class Step : uint8_t { kDone, kShort, kInvalid };

// A length prefix of at most 5 bytes, below 2 GiB.
Step ReadLength(const char*& p, const char* end, size_t& size) {
  uint32_t v = 0;
  for (int i = 0;; ++i) {
    if (p == end) return Step::kShort;
    const auto b = static_cast<uint8_t>(*p++);
    if (i == 4) {
      if (b >= 8) return Step::kInvalid;
      v |= static_cast<uint32_t>(b) << 28;
      break;
    }
    v |= static_cast<uint32_t>(b & 0x7Fu) << (7 * i);
    if (b < 0x80) break;
  }
  size = v;
  return Step::kDone;
}

// Bytes of the body by offset, which stay right when the body's storage moves as it grows.
struct Span {
  size_t at = 0;
  size_t size = 0;
  std::string_view In(std::string_view body) const { return body.substr(at, size); }
};

// A column as the walk notes it; a WireColumn once the body is whole.
struct ColumnAt {
  WireKind kind = WireKind::kInt64;
  Span message;
  Span name;
  size_t values = 0;
  size_t offsets = 0;
  size_t nulls = 0;
  size_t text_bytes = 0;
};

// The count a repeated varint field of a column adds to, if it is one.
size_t* VarintCounter(ColumnAt& c, uint32_t number) {
  if (number == kValuesField && (c.kind == WireKind::kTime || c.kind == WireKind::kInt64)) {
    return &c.values;
  }
  if (number == NullIndicesField(c.kind)) return &c.nulls;
  if (c.kind == WireKind::kTime && number == kOffsetsField) return &c.offsets;
  return nullptr;
}

}  // namespace

// The walk's position and what it has collected, as offsets into the body.
struct MetricsAnswerReader::Walk {
  size_t seen = 0;      // bytes of the body shown so far
  size_t pos = 0;       // the next top-level field
  size_t retry_at = 0;  // a unit cut off is read again once the body has this many bytes
  bool invalid = false;

  // The column whose message is being walked: the next field in it and where it ends; and a
  // packed record of varints in it being counted: its next byte, its end, and the count it
  // adds to (in the column's record, which stays put: no column is added while one is
  // walked).
  bool in_column = false;
  WireKind column_kind = WireKind::kInt64;
  size_t column_at = 0;
  size_t column_end = 0;
  size_t packed_at = 0;
  size_t packed_end = 0;
  size_t* packed_count = nullptr;
  size_t run = 0;

  // Per kind, in message order; joined in fill order at the end.
  std::array<std::vector<ColumnAt>, 4> by_kind;
  // Map semantics: a later entry for a source replaces its error, in the first one's place.
  std::unordered_map<std::string, size_t> source_index;
  PerSourceErrors sources;
  std::string gateway_error;

  // Walks as far as `body` goes; `whole` when no more bytes will come, so that a unit cut off
  // is refused.
  Step Continue(std::string_view body, bool whole);

 private:
  Step Column(std::string_view body, bool whole);
  // Most texts are short values one after another, a one-byte tag and a one-byte length
  // each: those are counted in a tight loop and checked as one run. The tags and lengths are
  // ASCII, which no UTF-8 sequence can straddle, so the run is valid exactly when each text
  // in it is. Stops before anything else, and before the first text refused.
  void SkipShortTexts(const char* base, const char* end, ColumnAt& c) {
    constexpr char kValueTag = static_cast<char>((kValuesField << 3) | kLengthDelimited);
    const char* const start = base + column_at;
    const char* p = start;
    size_t values = 0;
    size_t bytes = 0;
    while (end - p >= 2 && p[0] == kValueTag && static_cast<uint8_t>(p[1]) < 0x80) {
      const auto size = static_cast<size_t>(static_cast<uint8_t>(p[1]));
      if (size > static_cast<size_t>(end - p - 2)) break;  // cut off: the general path
      ++values;
      bytes += size;
      p += 2 + size;
    }
    if (!ValidText(std::string_view(start, static_cast<size_t>(p - start)))) {
      // Up to the text refused, which the general path reads and refuses.
      values = bytes = 0;
      const char* q = start;
      while (q < p) {
        const auto size = static_cast<size_t>(static_cast<uint8_t>(q[1]));
        if (!ValidText(std::string_view(q + 2, size))) break;
        ++values;
        bytes += size;
        q += 2 + size;
      }
      p = q;
    }
    c.values += values;
    c.text_bytes += bytes;
    column_at = static_cast<size_t>(p - base);
  }

  Step TopField(uint32_t number, std::string_view record);
  // A unit from `unit` that a reader refused when cut off at the body's end: read again
  // once the bytes after its start have doubled, which keeps the walk linear.
  Step RetryLater(std::string_view body, size_t unit, bool whole) {
    if (whole) return Step::kInvalid;
    retry_at = body.size() + (body.size() - unit);
    return Step::kShort;
  }
};

Step MetricsAnswerReader::Walk::Continue(std::string_view body, bool whole) {
  if (!whole && body.size() < retry_at) return Step::kShort;
  retry_at = 0;
  const char* base = body.data();
  const char* end = base + body.size();
  for (;;) {
    if (in_column) {
      if (const Step s = Column(body, whole); s != Step::kDone) return s;
      in_column = false;
    }
    if (pos == body.size()) return Step::kDone;
    const char* p = base + pos;
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag)) {
      return !whole && end - (base + pos) < 5 ? Step::kShort : Step::kInvalid;
    }
    if (tag == 0 || (tag & 7) == kEndGroup) return Step::kInvalid;
    const uint32_t number = tag >> 3;
    if ((tag & 7) != kLengthDelimited || number < kStatus || number > kGatewayError) {
      if (!SkipField(p, end, tag, kRecursionLimit)) return RetryLater(body, pos, whole);
      pos = static_cast<size_t>(p - base);
      continue;
    }
    size_t size = 0;
    if (const Step s = ReadLength(p, end, size); s != Step::kDone) {
      return whole ? Step::kInvalid : s;
    }
    const auto at = static_cast<size_t>(p - base);
    if (number >= kInt64Columns && number <= kTimestampColumns) {
      // A column is walked field by field as it arrives.
      ColumnAt& c = by_kind[static_cast<size_t>(KindOfColumnField(number))].emplace_back();
      c.kind = column_kind = KindOfColumnField(number);
      c.message = {at, size};
      in_column = true;
      column_at = at;
      column_end = pos = at + size;
      continue;
    }
    // Other fields are small: read once whole (only the tag and length are read again).
    if (size > static_cast<size_t>(end - p)) return whole ? Step::kInvalid : Step::kShort;
    if (const Step s = TopField(number, std::string_view(p, size)); s != Step::kDone) return s;
    pos = at + size;
  }
}

Step MetricsAnswerReader::Walk::Column(std::string_view body, bool whole) {
  const char* base = body.data();
  // A unit cut off is refused when the column's bytes are all here, or no more will come.
  const bool all_here = column_end <= body.size();
  const bool final = all_here || whole;
  const Step cut = final ? Step::kInvalid : Step::kShort;
  const char* end = base + std::min(body.size(), column_end);
  ColumnAt& c = by_kind[static_cast<size_t>(column_kind)].back();
  const int depth = kRecursionLimit - 1;
  for (;;) {
    if (packed_count != nullptr) {
      const size_t to = std::min(packed_end, static_cast<size_t>(end - base));
      if (!CountVarintEnds(body.substr(packed_at, to - packed_at), run, *packed_count)) {
        return Step::kInvalid;
      }
      packed_at = to;
      if (packed_at < packed_end) return cut;
      if (run != 0) return Step::kInvalid;  // the record's last varint is cut
      packed_count = nullptr;
    }
    if (c.kind == WireKind::kString) SkipShortTexts(base, end, c);
    // A record skipped by its length may end past the bytes here.
    const size_t unit = column_at;
    if (unit >= static_cast<size_t>(end - base)) return all_here ? Step::kDone : cut;
    const char* p = base + unit;
    uint32_t tag = 0;
    if (!ReadTag(p, end, tag)) return !final && end - (base + unit) < 5 ? cut : Step::kInvalid;
    // Field number 0 is refused here too: the length-delimited fields below skip SkipField.
    if ((tag >> 3) == 0 || (tag & 7) == kEndGroup) return Step::kInvalid;
    const uint32_t number = tag >> 3;
    const uint32_t wire_type = tag & 7;
    size_t* counter = VarintCounter(c, number);
    if (wire_type == kLengthDelimited) {
      size_t size = 0;
      if (const Step s = ReadLength(p, end, size); s != Step::kDone) {
        return s == Step::kShort ? cut : s;
      }
      const auto at = static_cast<size_t>(p - base);
      if (size > column_end - at) return Step::kInvalid;  // runs past its column
      column_at = at + size;
      if (counter != nullptr) {  // a packed record, counted as it arrives
        packed_at = at;
        packed_end = at + size;
        packed_count = counter;
        run = 0;
        continue;
      }
      if (number == kValuesField && c.kind == WireKind::kFloat64) {
        if (size % 8 != 0) return Step::kInvalid;
        c.values += size / 8;
        continue;
      }
      const bool text = number == 1 || (number == kValuesField && c.kind == WireKind::kString);
      if (!text) continue;  // an unknown field: its bytes need no check
      if (size > static_cast<size_t>(end - p)) {
        column_at = unit;  // read once whole
        return cut;
      }
      const std::string_view record(p, size);
      if (!ValidText(record)) return Step::kInvalid;
      if (number == 1) {
        c.name = {at, size};
      } else {
        ++c.values;
        c.text_bytes += size;
      }
      continue;
    }
    if (counter != nullptr && wire_type == kVarint) {
      if (!SkipVarint(p, end)) return !final && end - p < 10 ? cut : Step::kInvalid;
      ++*counter;
    } else if (number == kValuesField && c.kind == WireKind::kFloat64 && wire_type == kFixed64) {
      if (!Advance(p, end, 8)) return cut;
      ++c.values;
    } else if (!SkipField(p, end, tag, depth)) {
      return final ? Step::kInvalid : RetryLater(body, unit, whole);
    }
    column_at = static_cast<size_t>(p - base);
  }
}

Step MetricsAnswerReader::Walk::TopField(uint32_t number, std::string_view record) {
  switch (number) {
    case kStatus:
      return ValidText(record) ? Step::kDone : Step::kInvalid;
    case kGatewayError:
      if (!ValidText(record)) return Step::kInvalid;
      gateway_error = std::string(record);
      return Step::kDone;
    case kPerSourceErrors: {
      std::string_view key;
      std::string_view value;
      if (!ScanMapEntry(record, key, value)) return Step::kInvalid;
      auto [it, inserted] = source_index.try_emplace(std::string(key), sources.size());
      if (inserted) {
        sources.emplace_back(std::string(key), std::string(value));
      } else {
        sources[it->second].second = std::string(value);
      }
      return Step::kDone;
    }
    default:
      return Step::kInvalid;  // columns are walked apart
  }
}

namespace {

// The columns in fill order, as views into `body`; the first column of the first non-empty
// kind sets the rows.
void JoinColumns(const std::array<std::vector<ColumnAt>, 4>& by_kind, std::string_view body,
                 MetricsAnswer& answer) {
  size_t total = 0;
  for (const auto& list : by_kind) total += list.size();
  answer.columns.reserve(total);
  for (const auto& list : by_kind) {
    if (answer.rows == 0 && answer.columns.empty() && !list.empty()) {
      answer.rows = list.front().values + list.front().nulls;
    }
    for (const ColumnAt& at : list) {
      WireColumn& c = answer.columns.emplace_back();
      c.name = at.name.In(body);
      c.kind = at.kind;
      c.message = at.message.In(body);
      c.values = at.values;
      c.offsets = at.offsets;
      c.nulls = at.nulls;
      c.text_bytes = at.text_bytes;
    }
  }
}

}  // namespace

uint32_t NullIndicesField(WireKind kind) { return kind == WireKind::kTime ? 4 : 3; }

MetricsAnswerReader::MetricsAnswerReader() : walk_(std::make_unique<Walk>()) {}
MetricsAnswerReader::~MetricsAnswerReader() = default;

void MetricsAnswerReader::Restart() { *walk_ = Walk(); }

void MetricsAnswerReader::Grew(std::string_view body) {
  if (body.size() < walk_->seen) Restart();
  walk_->seen = body.size();
  if (walk_->invalid) return;
  if (walk_->Continue(body, false) == Step::kInvalid) walk_->invalid = true;
}

sdk::Result<MetricsAnswer> MetricsAnswerReader::Finish(std::shared_ptr<const std::string> bytes) {
  const sdk::Error invalid{std::string(kInvalidWireData)};
  if (!bytes) bytes = std::make_shared<const std::string>();
  if (bytes->size() > static_cast<size_t>(INT_MAX)) return invalid;
  if (walk_->seen != bytes->size()) Restart();
  Walk& walk = *walk_;
  walk.seen = bytes->size();
  if (walk.invalid || walk.Continue(*bytes, true) != Step::kDone) return invalid;

  MetricsAnswer answer;
  JoinColumns(walk.by_kind, *bytes, answer);
  answer.per_source_errors = std::move(walk.sources);
  answer.gateway_error = std::move(walk.gateway_error);
  answer.malformed = HoleCheck(answer.columns, answer.rows);
  answer.bytes = std::move(bytes);
  Restart();
  return answer;
}

sdk::Result<MetricsAnswer> ReadMetricsAnswer(std::shared_ptr<const std::string> bytes) {
  return MetricsAnswerReader().Finish(std::move(bytes));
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
