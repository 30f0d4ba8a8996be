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

#include <functional>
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
//
// `admit`, when given, is asked once the wide frame's size is known and before any of it is
// built: its fields (the time field included) and rows. Its error is the conversion's.
using WideAdmission = std::function<Status(size_t fields, size_t rows)>;
Result<Frame> LongToWide(const Frame& frame, const WideAdmission& admit = nullptr);

// Stable sort of the rows by the first time field; null times sort first (as the earliest
// instant). Frames without a time field, with fewer than two rows, or whose fields' lengths
// differ are left unchanged.
void SortByTime(Frame& frame);

}  // namespace sdk
