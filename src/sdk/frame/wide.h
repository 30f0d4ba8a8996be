// Time-series layouts of frames: classification (long, wide or not a time series), the
// long-to-wide conversion, and sorting a frame's rows by time.
//
// Long: one time field, label fields (text or bool) and value fields, one row per time and
// label combination. Wide: one time field with each time once, and one value field per label
// combination, the combination carried as field labels.
//
// Pure functions on frames the caller owns; safe to call from several threads on different
// frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace sdk {

enum class TimeSeriesKind { kNot, kLong, kWide };

struct TimeSeriesSchema {
  TimeSeriesKind kind = TimeSeriesKind::kNot;
  std::string_view name = "not";  // "long", "wide" or "not"
  int time_index = -1;            // the first time field, -1 when none
  std::vector<size_t> label_indices;
  std::vector<size_t> value_indices;
};

// The first time field is the time field; text and bool fields are label fields; all others
// (a second time field too) are value fields. Long: time, values and labels; wide: time and
// values but no labels; anything else is not a time series.
TimeSeriesSchema Classify(const Frame& frame);

// Converts a long frame, sorted by time, to the wide layout: the time field with each time
// once, then one nullable field per value field and label combination (labelled with the
// label names and values, "true"/"false" for bools; null where the combination has no row at
// a time), ordered by field name and then by label values in the long frame's label-field
// order. Name and meta are kept; meta type becomes "timeseries-wide", type version [0, 1].
// Fails for a frame that is not long, has no rows, has a null time, times out of order, or a
// label cell that is null, and for one so sparse that its wide form would hold more empty
// cells than filled ones and over 16,777,216 empty cells.
Result<Frame> LongToWide(const Frame& frame);

// The same conversion for a long series held elsewhere than in a frame, given as indices:
// a caller that knows its rows' times and labels can make the wide fields straight from its
// own storage, with no long frame in between.
//
// One label column of the long series: its label id per long row (`kNullLabelId` for a null
// cell) and the text of each id. Equal texts must share one id.
inline constexpr uint32_t kNullLabelId = ~uint32_t{0};
struct LongLabelColumn {
  std::string_view name;
  std::span<const uint32_t> ids;
  std::span<const std::string_view> texts;
};

// Where each cell of the wide frame comes from.
struct WidePlan {
  std::vector<Time> times;                    // the wide time field: distinct, ascending
  std::vector<std::vector<uint32_t>> combos;  // label ids per combination, first-seen order
  // Per combination, the long row each wide row takes its value from (a later long row of the
  // same time and combination wins); kNullRow where the combination has no row at that time.
  std::vector<std::vector<size_t>> sources;
  // The wide value fields in frame order: a combination and an index into the value names.
  struct Value {
    size_t combo;
    size_t value;
  };
  std::vector<Value> order;

  // The labels of a combination's fields: label name to text.
  Labels LabelsOf(size_t combo, std::span<const LongLabelColumn> labels) const;
};

// Plans the wide layout of a long series of `nanos.size()` rows whose time at row i is
// nanos[i] (null where bit i of `valid_words` is clear; nullptr: none null), with the label
// columns in label-field order and the value fields' names in value-field order. Fails as
// LongToWide does, with the same errors, for no rows, a null time, times out of order, a null
// label, a label named twice, or too sparse a result.
Result<WidePlan> PlanWide(std::span<const int64_t> nanos, const uint64_t* valid_words,
                          std::span<const LongLabelColumn> labels,
                          std::span<const std::string_view> value_names);

// A wide frame's name, ref id and meta (type "timeseries-wide", version [0, 1]) and its
// non-nullable time field, without value fields.
Frame WideFrameWithTimes(std::string name, std::string ref_id, std::optional<FrameMeta> meta,
                         const std::string& time_name, std::span<const Time> times);

// Stable sort of the rows by the first time field; null times sort first (as the earliest
// instant). Frames without a time field, with fewer than two rows, or whose fields' lengths
// differ are left unchanged.
void SortByTime(Frame& frame);

}  // namespace sdk
