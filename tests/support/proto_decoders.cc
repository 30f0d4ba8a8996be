#include "support/proto_decoders.h"

#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tessel {
namespace {

using google::protobuf::RepeatedField;

// Walks rows 0..n-1 of one column, calling store(row, value_index) for every row that is not
// named by the null indices. Stops storing once the values run out (a malformed column).
template <typename Store>
void FillColumn(size_t n, const RepeatedField<int32_t>& null_indices, size_t value_count,
                Store&& store) {
  int null_cursor = 0;
  size_t value_cursor = 0;
  for (size_t r = 0; r < n; ++r) {
    if (null_cursor < null_indices.size() &&
        static_cast<int64_t>(null_indices.Get(null_cursor)) == static_cast<int64_t>(r)) {
      ++null_cursor;
      continue;
    }
    if (value_cursor >= value_count) return;
    store(r, value_cursor);
    ++value_cursor;
  }
}

template <typename Col>
size_t CoveredRows(const Col& c) {
  return static_cast<size_t>(c.values_size()) + static_cast<size_t>(c.null_indices_size());
}

// Rows a column can fill: a timestamp value needs its offset too.
size_t UsableRows(const tessel::v1::TimestampColumn& c) {
  return static_cast<size_t>(std::min(c.values_size(), c.timezone_offsets_seconds_size())) +
         static_cast<size_t>(c.null_indices_size());
}
template <typename Col>
size_t UsableRows(const Col& c) {
  return CoveredRows(c);
}

// A consistent answer carries a value or a null index for every cell, each at least one byte
// on the wire, so its rows cost memory in proportion to its size. Cells that a short column
// leaves uncovered cost memory but nothing on the wire: one long first column and many empty
// ones would let an answer of a few megabytes claim hundreds of gigabytes. Such an answer is
// refused once its holes outnumber the entries it actually carries; a column that merely runs
// a little short still gets its missing cells left empty.
std::string HoleCheck(const tessel::v1::MetricsResponse& m, size_t n) {
  uint64_t entries = 0;
  uint64_t holes = 0;
  auto add = [&](const auto& columns) {
    for (const auto& c : columns) {
      const size_t covered = std::min(UsableRows(c), n);
      entries += covered;
      holes += n - covered;
    }
  };
  add(m.timestamp_columns());
  add(m.int64_columns());
  add(m.float64_columns());
  add(m.string_columns());
  if (holes <= entries) return {};
  return "malformed metrics answer: " + std::to_string(holes) + " of its " +
         std::to_string(holes + entries) + " cells (" + std::to_string(n) +
         " rows) have neither a value nor a null index";
}

}  // namespace

TimeValue ZonedTimeFromUnixMillis(int64_t ms, int32_t offset_seconds) {
  TimeValue t;
  t.seconds = ms / 1000;
  int64_t rem_ms = ms % 1000;
  if (rem_ms < 0) {
    rem_ms += 1000;
    t.seconds -= 1;
  }
  t.nanos = static_cast<int32_t>(rem_ms * 1000000);
  t.offset_seconds = offset_seconds;
  return t;
}

MetricsRows MetricsRowsFromProto(std::shared_ptr<const tessel::v1::MetricsResponse> message) {
  MetricsRows out;
  if (!message) return out;
  const auto& m = *message;

  size_t n = 0;
  if (m.timestamp_columns_size() > 0) {
    n = CoveredRows(m.timestamp_columns(0));
  } else if (m.int64_columns_size() > 0) {
    n = CoveredRows(m.int64_columns(0));
  } else if (m.float64_columns_size() > 0) {
    n = CoveredRows(m.float64_columns(0));
  } else if (m.string_columns_size() > 0) {
    n = CoveredRows(m.string_columns(0));
  }

  out.per_source_errors.reserve(m.per_source_errors_size());
  for (const auto& [source, error] : m.per_source_errors()) {
    out.per_source_errors.emplace_back(source, error);
  }
  out.gateway_error = m.gateway_error();
  out.malformed = HoleCheck(m, n);
  if (!out.malformed.empty()) return out;

  RowSet rows(n);
  for (const auto& c : m.timestamp_columns()) {
    Column& col = rows.AddColumn(c.name(), CellKind::kTime);
    const size_t usable = std::min(c.values_size(), c.timezone_offsets_seconds_size());
    FillColumn(n, c.null_indices(), usable, [&](size_t r, size_t v) {
      col.times[r] = ZonedTimeFromUnixMillis(c.values(static_cast<int>(v)),
                                             c.timezone_offsets_seconds(static_cast<int>(v)));
      col.valid[r] = 1;
    });
  }
  for (const auto& c : m.int64_columns()) {
    Column& col = rows.AddColumn(c.name(), CellKind::kInt64);
    FillColumn(n, c.null_indices(), static_cast<size_t>(c.values_size()), [&](size_t r, size_t v) {
      col.ints[r] = c.values(static_cast<int>(v));
      col.valid[r] = 1;
    });
  }
  for (const auto& c : m.float64_columns()) {
    Column& col = rows.AddColumn(c.name(), CellKind::kFloat64);
    FillColumn(n, c.null_indices(), static_cast<size_t>(c.values_size()), [&](size_t r, size_t v) {
      col.doubles[r] = c.values(static_cast<int>(v));
      col.valid[r] = 1;
    });
  }
  for (const auto& c : m.string_columns()) {
    Column& col = rows.AddColumn(c.name(), CellKind::kString);
    FillColumn(n, c.null_indices(), static_cast<size_t>(c.values_size()), [&](size_t r, size_t v) {
      col.texts[r] = c.values(static_cast<int>(v));
      col.valid[r] = 1;
    });
  }
  rows.KeepAlive(message);

  out.rows = std::move(rows);
  return out;
}

}  // namespace tessel
