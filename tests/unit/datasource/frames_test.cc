// Frame building: fields from requested columns, timestamp texts, meta and notices.
#include "datasource/endpoints/frames.h"

#include <gtest/gtest.h>

#include "ds_testing.h"
#include "frame/frame_testing.h"

namespace tessel {
namespace {

using ds_testing::AddDoubles;
using ds_testing::AddInts;
using ds_testing::AddTexts;
using ds_testing::AddTimes;
using frame_testing::Render;

constexpr int64_t kT0 = 1714557600;  // 2024-05-01T10:00:00Z
constexpr int64_t kNs = 1'000'000'000;

QueryResponse Response(std::shared_ptr<RowSet> rows, std::vector<std::string> columns) {
  QueryResponse r;
  r.name = "T";
  r.rows = std::move(rows);
  r.requestColumns = std::move(columns);
  r.custom = sdk::json::Value::Object({{"__gateway_debug", sdk::json::Value()}});
  return r;
}

std::string NoticesText(const sdk::Frame& f) {
  std::string out;
  if (!f.meta) return "no meta";
  for (const auto& n : f.meta->notices) {
    if (!out.empty()) out += " / ";
    out += n.text;
    EXPECT_EQ(n.severity, sdk::NoticeSeverity::kWarning);
    EXPECT_EQ(n.inspect, sdk::InspectType::kError);
    EXPECT_EQ(n.link, "");
  }
  return out;
}

TEST(BuildFrame, FieldsFollowTheRequestedColumns) {
  auto rows = std::make_shared<RowSet>(3);
  AddInts(*rows, "A", {1, std::nullopt, 3});
  AddTexts(*rows, "not requested", {"x", "y", "z"});
  AddInts(*rows, "N", {std::nullopt, 7, std::nullopt});
  AddDoubles(*rows, "F", {1.5, std::nullopt, -2});
  AddTexts(*rows, "S", {"a", "", std::nullopt});
  AddTimes(*rows, "TM", {TimeValue{kT0, 5, 7200}, std::nullopt, TimeValue::Zero()});
  // Two columns of one name: the later one wins in each row where it has a value.
  AddInts(*rows, "dup", {1, 2, std::nullopt});
  AddInts(*rows, "dup", {std::nullopt, 20, 30});
  AddInts(*rows, "", {9, 9, 9});

  ds_testing::CapturedLogger log;
  FrameLoggers loggers(log.logger);
  const auto response =
      Response(rows, {"N", "A", "missing", "dup", "A", "S", "F", "TM", "", "originnode"});
  auto frames = getFrames(response, loggers).value();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].name, "T");
  EXPECT_EQ(frames[0].ref_id, "");
  EXPECT_EQ(Render(frames[0]),
            "N:*int64=null,7,null | A:*int64=1,null,3 | missing:*int8=null,null,null | "
            "dup:*int64=1,20,30 | A:*int64=1,null,3 | S:*string=a,,null | "
            "F:*float64=1.5,null,-2 | TM:*time.Time=" +
                std::to_string(kT0 * kNs + 5) +
                ",null,null | :*int8=null,null,null | originnode:*int8=null,null,null");
  EXPECT_TRUE(log.Lines().empty());

  // A key to leave out drops that column's cells; the empty name is then an ordinary key.
  auto left = buildFrame(response, "L", *rows, {}, true, {"A", "", "N"}, "A", loggers);
  EXPECT_EQ(Render(left), "A:*int8=null,null,null | :*int64=9,9,9 | N:*int64=null,7,null");

  // A subset of rows, in the given order.
  const std::vector<size_t> picked{2, 0};
  auto sub = buildFrame(response, "P", *rows, picked, false, {"A", "dup"}, "", loggers);
  EXPECT_EQ(Render(sub), "A:*int64=3,1 | dup:*int64=30,1");
}

TEST(BuildFrame, TimestampTextsBecomeTimesOnlyWhereTheResponseSaysSo) {
  const std::string t0 = std::to_string(kT0 * kNs);
  const std::string t1 = std::to_string((kT0 + 60) * kNs + 500'000'000);
  struct Case {
    const char* name;
    bool historical;
    bool time_series;
    const char* column;
    std::vector<std::optional<std::string>> texts;
    std::string field;
    size_t warnings;
  };
  const Case cases[] = {
      {"historical WRITETIME",
       true,
       false,
       "WRITETIME",
       {"2024-05-01T10:00:00Z", std::nullopt, "2024-05-01T12:01:00.5+02:00"},
       "WRITETIME:*time.Time=" + t0 + ",null," + t1,
       0},
      {"any letter case",
       true,
       false,
       "WriteTime",
       {"2024-05-01T10:00:00Z"},
       "WriteTime:*time.Time=" + t0,
       0},
      {"unparsable stays text",
       true,
       false,
       "WriteTime",
       {"2024-05-01 10:00:00"},
       "WriteTime:*string=2024-05-01 10:00:00",
       1},
      {"not historical",
       false,
       false,
       "WRITETIME",
       {"2024-05-01T10:00:00Z"},
       "WRITETIME:*string=2024-05-01T10:00:00Z",
       0},
      {"WRITETIME on a time series",
       false,
       true,
       "WRITETIME",
       {"2024-05-01T10:00:00Z"},
       "WRITETIME:*string=2024-05-01T10:00:00Z",
       0},
      {"TIME_BUCKET on history",
       true,
       false,
       "TIME_BUCKET",
       {"2024-05-01T10:00:00Z"},
       "TIME_BUCKET:*string=2024-05-01T10:00:00Z",
       0},
      {"lower-case t is refused",
       true,
       false,
       "WRITETIME",
       {"2024-05-01t10:00:00Z"},
       "WRITETIME:*string=2024-05-01t10:00:00Z",
       1},
      // Mixed columns: the first value decides the type; text after a time cannot be stored
      // in the time field, a parsable text after text stays text.
      {"text then time",
       true,
       false,
       "WRITETIME",
       {"bad", "2024-05-01T10:00:00Z"},
       "WRITETIME:*string=bad,2024-05-01T10:00:00Z",
       1},
      {"time then text",
       true,
       false,
       "WRITETIME",
       {"2024-05-01T10:00:00Z", "bad"},
       "WRITETIME:*time.Time=" + t0 + ",null",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = std::make_shared<RowSet>(c.texts.size());
    AddTexts(*rows, c.column, c.texts);
    auto response = Response(rows, {c.column});
    response.isHistoricalQuery = c.historical;
    response.isTimeSeriesQuery = c.time_series;
    ds_testing::CapturedLogger log;
    auto frame =
        buildFrame(response, "T", *rows, {}, true, {c.column}, "", FrameLoggers(log.logger));
    EXPECT_EQ(Render(frame), c.field);
    EXPECT_EQ(log.Lines().size(), c.warnings);
  }
}

TEST(BuildFrame, UnparsableTimestampIsLoggedOnTheProcessLogger) {
  auto rows = std::make_shared<RowSet>(2);
  AddTexts(*rows, "time_bucket", {"yesterday", std::nullopt});
  AddInts(*rows, "TIME_BUCKET", {5, std::nullopt});  // not text: kept as it is, no line
  auto response = Response(rows, {"time_bucket", "TIME_BUCKET"});
  response.isTimeSeriesQuery = true;
  ds_testing::CapturedLogger log;
  auto frame = buildFrame(response, "T", *rows, {}, true, response.requestColumns, "",
                          FrameLoggers(log.logger.With("pid", 1)));
  EXPECT_EQ(Render(frame), "time_bucket:*string=yesterday,null | TIME_BUCKET:*int64=5,null");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix =
      R"(warn|Failed to parse timestamp|pid=1|column="time_bucket"|value="yesterday"|)"
      R"(error="failed to parse WRITETIME as RFC3339: )";
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix) << lines[0];
}

TEST(GetFrames, MetaCarriesCustomAndOneNoticePerSourceError) {
  auto rows = std::make_shared<RowSet>(1);
  AddInts(*rows, "A", {1});
  struct Case {
    std::optional<PerSourceErrors> errors;
    std::string notices;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {PerSourceErrors{}, ""},
      {PerSourceErrors{{"S1", "timeout"}, {"S2", "it's: down"}},
       "Failed to get data from 'S1': timeout / Failed to get data from 'S2': it's: down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notices);
    auto response = Response(rows, {"A"});
    response.perSourceErrors = c.errors;
    ds_testing::CapturedLogger log;
    auto frames = getFrames(response, FrameLoggers(log.logger)).value();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].meta);
    EXPECT_EQ(sdk::json::ToCompactJson(*frames[0].meta->custom), R"({"__gateway_debug":null})");
    EXPECT_EQ(NoticesText(frames[0]), c.notices);
    EXPECT_EQ(frames[0].meta->type, "");
  }
}

TEST(GetFrames, NoRowsGiveOneFrameWithoutFields) {
  for (bool time_series : {false, true}) {
    for (bool null_rows : {false, true}) {
      SCOPED_TRACE(std::to_string(time_series) + std::to_string(null_rows));
      auto response = Response(null_rows ? nullptr : std::make_shared<RowSet>(0),
                               {"time_bucket", "originnode", "A"});
      response.isTimeSeriesQuery = time_series;
      response.perSourceErrors = PerSourceErrors{{"S1", "timeout"}};
      ds_testing::CapturedLogger log;
      auto frames = getFrames(response, FrameLoggers(log.logger)).value();
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].name, "T");
      EXPECT_TRUE(frames[0].fields.empty());
      EXPECT_EQ(NoticesText(frames[0]), "Failed to get data from 'S1': timeout");
      EXPECT_EQ(frames[0].meta->type, "");  // not converted
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

TEST(GetFrames, TimeSeriesSingleFrameGoesThroughTheWideConversion) {
  auto rows = std::make_shared<RowSet>(4);
  AddTexts(*rows, "time_bucket",
           {"2024-05-01T10:01:00Z", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z",
            "2024-05-01T10:01:00Z"});
  // Upper-case ORIGINNODE is an ordinary label: no per-agent split.
  AddTexts(*rows, "ORIGINNODE", {"a", "a", "b", "b"});
  AddDoubles(*rows, "AVG(CPU)", {2, 1, 3, 4});
  auto response = Response(rows, {"time_bucket", "ORIGINNODE", "AVG(CPU)"});
  response.isTimeSeriesQuery = true;
  response.perSourceErrors = PerSourceErrors{{"S1", "timeout"}};
  ds_testing::CapturedLogger log;
  auto frames = getFrames(response, FrameLoggers(log.logger)).value();
  ASSERT_EQ(frames.size(), 1u);
  const std::string t0 = std::to_string(kT0 * kNs);
  const std::string t1 = std::to_string((kT0 + 60) * kNs);
  EXPECT_EQ(frames[0].name, "T");
  // The wide time field holds each time once and no nulls.
  EXPECT_EQ(Render(frames[0]), "time_bucket:time.Time=" + t0 + "," + t1 +
                                   " | AVG(CPU){ORIGINNODE=a}:*float64=1,2"
                                   " | AVG(CPU){ORIGINNODE=b}:*float64=3,4");
  ASSERT_TRUE(frames[0].meta);
  EXPECT_EQ(frames[0].meta->type, sdk::kFrameTypeTimeSeriesWide);
  EXPECT_EQ(NoticesText(frames[0]), "Failed to get data from 'S1': timeout");
  EXPECT_EQ(sdk::json::ToCompactJson(*frames[0].meta->custom), R"({"__gateway_debug":null})");
  EXPECT_EQ(
      log.Lines(),
      (std::vector<std::string>{
          R"(debug|Converting frame from long to wide format|component="wide_format_converter"|frameName="T")",
          R"(debug|Successfully converted frame to wide format|component="wide_format_converter"|frameName="T"|originalFields=3|wideFields=3)"}));
}

TEST(ParseRFC3339Time, ErrorWording) {
  auto ok = parseRFC3339Time("2024-05-01T10:00:00.5-01:30");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (TimeValue{kT0 + 5400, 500'000'000, -5400}));
  auto bad = parseRFC3339Time("2024-05-01");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("failed to parse WRITETIME as RFC3339: ", 0), 0u);
}

}  // namespace
}  // namespace tessel
