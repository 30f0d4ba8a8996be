#include "datasource/frames/result_bound.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sdk/context/memory_budget.h"

namespace tessel {
namespace {

// What a field costs besides its cells: its schema entry, name, type and field config.
constexpr uint64_t kFieldBytes = 256;

uint64_t SatAdd(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

uint64_t SatMul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

// A column of the gateway's answer, read in place.
uint64_t WireCellBytes(const WireColumn& c, uint64_t rows) {
  if (c.kind == WireKind::kString) return TextCellBytes(rows, c.text_bytes);
  return FixedCellBytes(rows);
}

uint64_t ParseCount(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

uint64_t FromEnv(const sdk::Logger& logger, const Getenv& getenv, const char* name,
                 uint64_t fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const uint64_t value = ParseCount(text);
  if (value == 0) {
    logger.Warn(std::string("Ignoring invalid ") + name, "value", std::string_view(text), "default",
                fallback);
    return fallback;
  }
  return value;
}

}  // namespace

ResultBound ResultBoundFromEnv(const sdk::Logger& logger, const Getenv& getenv) {
  const Getenv read = getenv ? getenv : Getenv([](const char* name) { return std::getenv(name); });
  ResultBound bound;
  bound.max_cells =
      FromEnv(logger, read, "GF_PLUGIN_QUERY_MAX_CELLS", ResultBound::kDefaultMaxCells);
  bound.max_fields =
      FromEnv(logger, read, "GF_PLUGIN_QUERY_MAX_FIELDS", ResultBound::kDefaultMaxFields);
  bound.max_bytes =
      FromEnv(logger, read, "GF_PLUGIN_QUERY_MAX_BYTES", ResultBound::kDefaultMaxBytes);
  return bound;
}

uint64_t FixedCellBytes(uint64_t rows) { return SatMul(rows, 8); }

uint64_t TextCellBytes(uint64_t rows, uint64_t text_bytes) {
  return SatAdd(SatMul(rows, 4), text_bytes);
}

ResultSize EstimateResultSize(const QueryResponse& response) {
  const uint64_t rows = RowCount(response);
  // The cell bytes of each column name the answer holds; where columns share a name, the widest.
  std::unordered_map<std::string_view, uint64_t> widest;
  if (rows > 0) {
    for (const WireColumn& c : response.answer->columns) {
      uint64_t& w = widest[c.name];
      w = std::max(w, WireCellBytes(c, rows));
    }
  }
  return EstimateFrameSize(rows, response.requestColumns, widest);
}

ResultSize EstimateFrameSize(uint64_t rows, const std::vector<std::string>& columns,
                             const std::unordered_map<std::string_view, uint64_t>& widest) {
  ResultSize size;
  size.rows = rows;
  // Without rows the answer is one empty frame, whatever columns were asked for.
  if (size.rows == 0) {
    size.bytes = kFieldBytes;
    return size;
  }
  size.fields = columns.size();
  size.cells = SatMul(size.fields, size.rows);
  // Every request column is a field of its own, a repeated name a full copy; a name the answer
  // lacks is a field of empty one-byte cells.
  const uint64_t validity = (size.rows + 7) / 8;
  for (const std::string& name : columns) {
    uint64_t cells = size.rows;
    if (auto found = widest.find(name); found != widest.end()) {
      cells = std::max(cells, found->second);
    }
    size.bytes = SatAdd(size.bytes, SatAdd(SatAdd(cells, validity), kFieldBytes + name.size()));
  }
  return size;
}

namespace {

// The error for a size past the bound, naming it and the limit; `frames` above one speaks of
// the frames' totals.
sdk::Status CheckSize(const ResultSize& size, uint64_t frames, const ResultBound& bound) {
  const std::string in = frames > 1 ? " in " + std::to_string(frames) + " frames" : "";
  if (size.cells > bound.max_cells) {
    const std::string shape = frames > 1 ? std::to_string(size.cells) + " cells" + in
                                         : std::to_string(size.fields) + " fields x " +
                                               std::to_string(size.rows) +
                                               " rows = " + std::to_string(size.cells) + " cells";
    return sdk::Error("query result too large: " + shape + ", over the limit of " +
                      std::to_string(bound.max_cells) + " cells (query_max_cells)");
  }
  if (size.fields > bound.max_fields) {
    return sdk::Error("query result too large: " + std::to_string(size.fields) + " fields" + in +
                      ", over the limit of " + std::to_string(bound.max_fields) +
                      " fields (query_max_fields)");
  }
  if (size.bytes > bound.max_bytes) {
    return sdk::Error("query result too large: about " + std::to_string(size.bytes) + " bytes" +
                      in + ", over the limit of " + std::to_string(bound.max_bytes) +
                      " bytes (query_max_bytes)");
  }
  return sdk::Ok();
}

}  // namespace

sdk::Status CheckResultSize(const ResultSize& size, const ResultBound& bound) {
  return CheckSize(size, 1, bound);
}

sdk::Status FrameBudget::Live() const {
  if (call_ != nullptr && call_->IsCancelled()) return sdk::Error::Cancelled("context canceled");
  return sdk::Ok();
}

sdk::Status FrameBudget::Admit(uint64_t frames, uint64_t fields, uint64_t rows, uint64_t cells,
                               uint64_t bytes) {
  if (sdk::Status live = Live(); !live.ok()) return live;
  if (bytes == 0) {
    bytes = SatAdd(SatMul(cells, 8), SatAdd(SatMul(fields, kFieldBytes), SatMul(fields, rows / 8)));
  }
  ResultSize next;
  next.fields = SatAdd(used_.fields, fields);
  next.rows = frames_ + frames > 1 ? SatAdd(used_.rows, rows) : rows;
  next.cells = SatAdd(used_.cells, cells);
  next.bytes = SatAdd(used_.bytes, bytes);
  if (sdk::Status s = CheckSize(next, frames_ + frames, bound_); !s.ok()) return s;
  // Frames beyond the answer's own shape (wide and per-agent frames) come from the process's
  // memory budget too, reserved before they are built.
  if (call_ != nullptr) {
    if (sdk::Status s = sdk::ReserveMemory(*call_, bytes); !s.ok()) return s;
  }
  used_ = next;
  frames_ += frames;
  return sdk::Ok();
}

sdk::Status FrameBudget::AdmitWide(uint64_t fields, uint64_t rows) {
  return Admit(1, fields, rows, SatMul(fields, rows));
}

}  // namespace tessel
