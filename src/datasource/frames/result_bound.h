// The bound on one query's result, checked before its frames are built. Request columns
// multiply (a column named twice is a second full copy of its field), so a few kilobytes of
// query over a modest answer could otherwise ask for gigabytes of frames: a viewer who may send
// queries could exhaust the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datasource/frames/query_response.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/log/log.h"

namespace tessel {

struct ResultBound {
  // 1,000,000 rows x 50 columns pass; the reply bytes of that many numbers too. A frame of
  // hundreds of thousands of fields (600 functions x 600 columns) costs as much as those
  // 50 million cells however few its rows, and no panel shows it.
  static constexpr uint64_t kDefaultMaxCells = 50'000'000;
  static constexpr uint64_t kDefaultMaxFields = 10'000;
  static constexpr uint64_t kDefaultMaxBytes = uint64_t{1} << 30;

  uint64_t max_cells = kDefaultMaxCells;
  uint64_t max_fields = kDefaultMaxFields;
  uint64_t max_bytes = kDefaultMaxBytes;
};

// The plugin-level settings "[plugin.<id>] query_max_cells", "query_max_fields" and
// "query_max_bytes", which the host passes as GF_PLUGIN_QUERY_MAX_CELLS,
// GF_PLUGIN_QUERY_MAX_FIELDS and GF_PLUGIN_QUERY_MAX_BYTES. A value that is not a
// positive integer keeps the default and is logged at Warn. `getenv` is for tests.
using Getenv = std::function<const char*(const char*)>;
ResultBound ResultBoundFromEnv(const sdk::Logger& logger, const Getenv& getenv = nullptr);

// The size the response's frames would have: fields (request columns; none without rows) x
// rows, and an estimate of the reply's bytes (cells by their kind, texts by their length, a
// fixed cost per field).
struct ResultSize {
  uint64_t fields = 0;
  uint64_t rows = 0;
  uint64_t cells = 0;
  uint64_t bytes = 0;
};
ResultSize EstimateResultSize(const QueryResponse& response);

// The same for one frame of `rows` rows with a field per request column, where `widest` holds
// the cell bytes of each column name the result has (the widest column where names repeat).
ResultSize EstimateFrameSize(uint64_t rows, const std::vector<std::string>& columns,
                             const std::unordered_map<std::string_view, uint64_t>& widest);
// The cell bytes of a column: numbers and times 8 bytes a row, texts their bytes plus a
// 4-byte offset a row.
uint64_t FixedCellBytes(uint64_t rows);
uint64_t TextCellBytes(uint64_t rows, uint64_t text_bytes);

// The query's error when its result would pass the bound, naming the size and the limit.
sdk::Status CheckResultSize(const ResultSize& size, const ResultBound& bound);

// What the frames a query sends may take together, for the shapes the estimate above cannot
// see: a time series' wide frames (one field per label combination and value) and its
// per-agent frames. Each frame, or group of frames, is admitted before it is built; the
// totals of everything admitted so far must stay within the bound, and what is admitted is
// reserved from the call's memory budget (`call`, when given; it may wait there). Nothing more
// is admitted once the call is cancelled: frames nobody will read are not built.
class FrameBudget {
 public:
  explicit FrameBudget(const ResultBound& bound, const sdk::Context* call = nullptr)
      : bound_(bound), call_(call) {}

  // Fails with "context canceled" once the call is cancelled; for the stages between
  // admissions.
  sdk::Status Live() const;

  // Admits `frames` frames of `fields` fields in all over `rows` rows each (for one frame;
  // with several, rows is their total), `cells` cells and about `bytes` reply bytes; 0 bytes
  // estimates them from the cells (8 bytes a value, a fixed cost a field).
  sdk::Status Admit(uint64_t frames, uint64_t fields, uint64_t rows, uint64_t cells,
                    uint64_t bytes = 0);

  // A wide frame of `fields` fields (the time field included) and `rows` rows.
  sdk::Status AdmitWide(uint64_t fields, uint64_t rows);

  const ResultBound& bound() const { return bound_; }
  const sdk::Context* call() const { return call_; }

 private:
  const ResultBound bound_;
  const sdk::Context* const call_;
  ResultSize used_;
  uint64_t frames_ = 0;
};

}  // namespace tessel
