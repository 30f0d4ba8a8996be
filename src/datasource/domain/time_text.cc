/*
 * Converts between instants and RFC 3339 text. For output, an instant and its offset are combined
 * into local seconds, split into calendar fields by ToCivil, then given a trimmed fraction and a
 * zone. Parsing walks the text from left to right, with fixed positions up to the seconds, and
 * returns an error at the first part that does not fit. The only outside state is the process's
 * time zone, which FormatLocalRFC3339 consults.
 */
#include "datasource/domain/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tessel {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// The Gregorian calendar repeats every 400 years, which are this many days.
constexpr int64_t kDaysPer400Years = 146097;

// Plain division rounds toward zero, which is wrong before 1970: -1 / 86400 is 0, while this gives
// -1, the day before the epoch.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The civil time of a count of local seconds since 1970-01-01T00:00. The chrono calendar
// holds years up to 32767 only, while the gateway's instants may lie far beyond: whole
// 400-year cycles come off before it converts and go back onto the year after.
Civil ToCivil(int64_t local_seconds) {
  // For -1 the day count and the cycle count are both -1. Day 146096 of the cycle is 2369-12-31,
  // and taking 400 years off gives 1969-12-31; the time left is 86399 seconds, or 23:59:59.
  const int64_t day_count = FloorDiv(local_seconds, 86400);
  const int64_t cycles = FloorDiv(day_count, kDaysPer400Years);
  const year_month_day date{sys_days{days{day_count - cycles * kDaysPer400Years}}};
  const std::chrono::hh_mm_ss time{seconds{local_seconds - day_count * 86400}};
  return Civil{static_cast<int>(date.year()) + cycles * 400,
               static_cast<unsigned>(date.month()),
               static_cast<unsigned>(date.day()),
               static_cast<unsigned>(time.hours().count()),
               static_cast<unsigned>(time.minutes().count()),
               static_cast<unsigned>(time.seconds().count())};
}

}  // namespace

void AppendTrimmedFraction(std::string& out, int64_t value, int digits) {
  // Besides leaving out an empty fraction, this ensures the trimming below meets a nonzero digit.
  // For example, 120000000 with 9 digits becomes ".120000000" and then ".12".
  if (value == 0) return;
  char frac[24];
  const int n = std::snprintf(frac, sizeof frac, ".%0*lld", digits, static_cast<long long>(value));
  std::string_view f(frac, static_cast<size_t>(n));
  while (f.back() == '0') f.remove_suffix(1);
  out += f;
}

namespace {

std::string Format(int64_t unix_seconds, int32_t nanos, int32_t offset) {
  const Civil c = ToCivil(unix_seconds + offset);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  AppendTrimmedFraction(out, nanos, 9);
  if (offset == 0) {
    out += 'Z';
  } else {
    const char sign = offset < 0 ? '-' : '+';
    // The sign is split off first so that it appears once: -12600 gives 3 hours and 210 % 60 = 30
    // minutes, written "-03:30".
    const int abs = offset < 0 ? -offset : offset;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, abs / 3600, abs / 60 % 60);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Checks the length before reading, so short input yields false. On false, out may hold a partial
// number and must not be used.
bool Digits(std::string_view s, size_t pos, size_t count, unsigned& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

sdk::Error ParseError(std::string_view text, std::string_view why) {
  std::string msg = "parsing time \"";
  msg += text;
  msg += "\" as \"2006-01-02T15:04:05Z07:00\": ";
  msg += why;
  return sdk::Error::InvalidArgument(std::move(msg));
}

}  // namespace

std::string FormatLocalRFC3339(int64_t unix_ms) {
  int64_t seconds = unix_ms / 1000;
  int64_t ms = unix_ms % 1000;
  // Keeps the millisecond part in 0 to 999, as the fraction needs: -1 ms becomes second -1 plus
  // 999 ms.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  int32_t offset = 0;
  // Only the offset is taken from the result. If the lookup fails it stays 0 and the text comes
  // out in UTC with a "Z".
  if (localtime_r(&t, &local) != nullptr) offset = static_cast<int32_t>(local.tm_gmtoff);
  return Format(seconds, static_cast<int32_t>(ms * 1000000), offset);
}

std::string FormatRFC3339(const TimeValue& t) {
  return Format(t.seconds, t.nanos, t.offset_seconds);
}

sdk::Result<TimeValue> ParseRFC3339(std::string_view s) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Each size test comes before the index it guards, and || stops at the first failure, so the
  // order matters.
  if (!Digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !Digits(s, 8, 2, day)) {
    return ParseError(s, "cannot parse date");
  }
  if (s.size() < 11 || s[10] != 'T') return ParseError(s, "cannot parse time separator as \"T\"");
  if (!Digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !Digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !Digits(s, 17, 2, second)) {
    return ParseError(s, "cannot parse time of day");
  }
  const year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                            std::chrono::day{day}};
  // A year_month_day can hold an impossible date until asked. The month is tested first so that
  // month 13 is not reported as a bad day; 2023-02-29 fails the second test.
  if (!date.month().ok()) return ParseError(s, "month out of range");
  if (!date.ok()) return ParseError(s, "day out of range");
  if (hour > 23 || minute > 59 || second > 59) return ParseError(s, "time out of range");
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits beyond the ninth are consumed but dropped, so the fraction is cut off, not rounded.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return ParseError(s, "cannot parse fraction");
    // Scales short fractions to nanoseconds: ".5" stores 5, and eight multiplications make it
    // 500000000.
    for (size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    unsigned oh = 0, om = 0;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return ParseError(s, "cannot parse time zone offset");
    }
    // The cast comes before the sign, since the sum is unsigned and multiplying it by -1 would
    // wrap.
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return ParseError(s, "cannot parse time zone");
  }
  if (pos != s.size()) return ParseError(s, "extra text after time");
  TimeValue t;
  const seconds local = sys_days{date}.time_since_epoch() + std::chrono::hours{hour} +
                        std::chrono::minutes{minute} + seconds{second};
  // The offset is subtracted to reach UTC: 12:00+02:00 is stored as 10:00. It is also kept in the
  // result, so FormatRFC3339 can show the same local time.
  t.seconds = local.count() - offset;
  t.nanos = static_cast<int32_t>(nanos);
  t.offset_seconds = offset;
  return t;
}

}  // namespace tessel
