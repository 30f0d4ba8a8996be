// RFC 3339 time text: writing instants in the process's local zone for the gateway, and
// reading the time texts the gateway sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datasource/domain/time_value.h"
#include "sdk/core/result.h"

namespace tessel {

// The instant (ms since the epoch) in the process's local zone: 2024-05-01T12:00:00.5+02:00,
// no fraction when it is zero, "Z" when the zone's offset at that instant is zero.
std::string FormatLocalRFC3339(int64_t unix_ms);

// The instant at the given offset, in the same form (fraction up to nine digits).
std::string FormatRFC3339(const TimeValue& t);

// Appends "." and a fraction of a second given in `digits` decimal digits (`value` units of
// 10^-digits s, 0 <= value < 10^digits), trailing zeros dropped, as Go's time formats write
// it; nothing when it is zero.
void AppendTrimmedFraction(std::string& out, int64_t value, int digits);

// Parses date, upper-case "T", time with an optional fraction of any length, then "Z" or
// +hh:mm / -hh:mm. The offset is kept with the instant.
sdk::Result<TimeValue> ParseRFC3339(std::string_view text);

}  // namespace tessel
