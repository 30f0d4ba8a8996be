#include "datasource/domain/time_text.h"

#include <gtest/gtest.h>

#include "ds_testing.h"

namespace tessel {
namespace {

using ds_testing::ScopedTz;

constexpr int64_t kMay1 = 1714557600000;  // 2024-05-01T10:00:00Z

TEST(FormatLocalRFC3339, WritesTheProcessZoneAndTrimsTheFraction) {
  {
    ScopedTz tz("UTC");
    EXPECT_EQ(FormatLocalRFC3339(kMay1 + 500), "2024-05-01T10:00:00.5Z");
    EXPECT_EQ(FormatLocalRFC3339(kMay1), "2024-05-01T10:00:00Z");
  }
  {
    ScopedTz tz("Europe/Berlin");
    EXPECT_EQ(FormatLocalRFC3339(kMay1 + 500), "2024-05-01T12:00:00.5+02:00");
  }
  {
    ScopedTz tz("America/St_Johns");
    EXPECT_EQ(FormatLocalRFC3339(kMay1 + 123), "2024-05-01T07:30:00.123-02:30");
  }
}

TEST(ParseRFC3339, AcceptsTheStrictForm) {
  struct Case {
    const char* text;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
  } cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600, 0, 0},
      {"2024-05-01T12:00:00.5+02:00", 1714557600, 500000000, 7200},
      {"2024-05-01T10:00:00.123456789123Z", 1714557600, 123456789, 0},
      {"1969-12-31T23:59:59.999Z", -1, 999000000, 0},
      {"2024-02-29T00:00:00-01:00", 1709168400, 0, -3600},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().message();
    EXPECT_EQ(*t, (TimeValue{c.seconds, c.nanos, c.offset})) << c.text;
  }
}

TEST(ParseRFC3339, RejectsOtherForms) {
  for (const char* text : {"2024-05-01 10:00:00", "2024-05-01t10:00:00Z", "2024-05-01T10:00:00z",
                           "2024-05-01T10:00:00", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                           "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z", "", "2024-05-01",
                           "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00Zjunk"}) {
    auto t = ParseRFC3339(text);
    EXPECT_FALSE(t.ok()) << text;
    if (!t.ok()) {
      EXPECT_NE(t.error().message().find(text), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tessel
