// An instant as the gateway gives it: with the UTC offset it is to be shown at.
#pragma once

#include <cstdint>

namespace tessel {

// An instant with the UTC offset it is to be shown at (no zone name).
struct TimeValue {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0..999999999
  int32_t offset_seconds = 0;

  // 0001-01-01T00:00:00Z, the value of a time that was never set.
  static TimeValue Zero() { return TimeValue{-62135596800, 0, 0}; }
  bool operator==(const TimeValue&) const = default;
};

}  // namespace tessel
