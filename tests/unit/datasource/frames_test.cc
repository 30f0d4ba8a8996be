// Frame building: fields from requested columns, timestamp texts, meta and notices, and the
// shape each kind of query gives.
#include <gtest/gtest.h>

#include "datasource/frames/query_result.h"
#include "datasource/frames/table_frames.h"
#include "datasource/frames/time_series_frames.h"
#include "datasource/frames/time_texts.h"
#include "ds_testing.h"
#include "frame/frame_testing.h"
#include "support/row_frames.h"

namespace tessel {
namespace {

using ds_testing::AddDoubles;
using ds_testing::AddInts;
using ds_testing::AddTexts;
using ds_testing::AddTimes;
using ds_testing::ResponseOf;
using frame_testing::Render;

constexpr int64_t kT0 = 1714557600;  // 2024-05-01T10:00:00Z
// Nanoseconds per second. Rendered times are nanoseconds since the epoch, so expected texts are
// built as seconds times kNs.
constexpr int64_t kNs = 1'000'000'000;
// Sent as a timestamp value that must come out as null instead of as a time in the year 1.
constexpr int64_t kZeroTimeMs = -62135596800000;  // 0001-01-01T00:00:00Z

// Joins the notice texts with " / ". A frame without meta gives "no meta", which keeps it apart
// from a frame whose meta has no notices and gives an empty text. Each notice is also expected to
// be a warning that points to the error inspector and has no link, so calling this is a check in
// itself.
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

// The request list sets the fields and their order. A is asked for twice and appears twice, a
// column nobody asked for is dropped, and a name without a column becomes an int8 field with a
// null for each of the three rows. The column with the empty name does exist in the answer, yet
// asking for it gives the same null field.
TEST(TableFrames, FieldsFollowTheRequestedColumns) {
  v1::MetricsResponse m;
  AddInts(m, "A", {1, std::nullopt, 3});
  AddTexts(m, "not requested", {"x", "y", "z"});
  AddInts(m, "N", {std::nullopt, 7, std::nullopt});
  AddDoubles(m, "F", {1.5, std::nullopt, -2});
  AddTexts(m, "S", {"a", "", std::nullopt});
  // The 5 ms in the first row are the 5'000'000 ns added in the expected text. The offset of 7200
  // seconds does not move the instant.
  AddTimes(m, "TM", {kT0 * 1000 + 5, std::nullopt, kZeroTimeMs}, 7200);
  // Two columns of one name: the later one wins in each row where it has a value.
  AddInts(m, "dup", {1, 2, std::nullopt});
  // Row by row the pair merges to 1, 20, 30: the first row keeps 1 because this column is null
  // there, the second has both and takes 20, the third has 30 alone.
  AddInts(m, "dup", {std::nullopt, 20, 30});
  AddInts(m, "", {9, 9, 9});

  ds_testing::CapturedLogger log;
  FrameLoggers loggers(log.logger);
  const auto response =
      ResponseOf(m, {"N", "A", "missing", "dup", "A", "S", "F", "TM", "", "originnode"});
  auto frames = TableFrames(response, loggers).value();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].name, "T");
  EXPECT_EQ(frames[0].ref_id, "");
  EXPECT_EQ(Render(frames[0]),
            "N:*int64=null,7,null | A:*int64=1,null,3 | missing:*int8=null,null,null | "
            "dup:*int64=1,20,30 | A:*int64=1,null,3 | S:*string=a,,null | "
            "F:*float64=1.5,null,-2 | TM:*time.Time=" +
                std::to_string(kT0 * kNs + 5'000'000) +
                ",null,null | :*int8=null,null,null | originnode:*int8=null,null,null");
  // Names without a column are filled with nulls silently; no log line is written for them.
  EXPECT_TRUE(log.Lines().empty());
}

// The reference frames the answer's are held against pick rows and leave a key out for the
// per-agent frames.
TEST(RowFrame, LeavesAKeyOutAndTakesRowsInTheGivenOrder) {
  // The row count is fixed here, and the Add helpers ignore values beyond it.
  auto rows = std::make_shared<RowSet>(3);
  AddInts(*rows, "A", {1, std::nullopt, 3});
  AddInts(*rows, "N", {std::nullopt, 7, std::nullopt});
  AddInts(*rows, "dup", {1, 2, std::nullopt});
  AddInts(*rows, "dup", {std::nullopt, 20, 30});
  AddInts(*rows, "", {9, 9, 9});
  ds_testing::CapturedLogger log;
  FrameLoggers loggers(log.logger);
  // The response has no answer and no requested columns, since RowFrame is handed the rows and the
  // keys directly.
  const QueryResponse response = ResponseOf(nullptr, {});

  // A key to leave out drops that column's cells; the empty name is then an ordinary key.
  auto left = RowFrame(response, "L", *rows, {}, true, {"A", "", "N"}, "A", loggers);
  // A has cells in the row set but was named as the key to leave out, so it renders like a missing
  // column. The empty pick list goes with the flag set to true, and the three rows come out in
  // their own order.
  EXPECT_EQ(Render(left), "A:*int8=null,null,null | :*int64=9,9,9 | N:*int64=null,7,null");

  // A subset of rows, in the given order.
  const std::vector<size_t> picked{2, 0};
  // With the flag false the picks decide: row 2 comes first and gives 3 and 30, then row 0 gives 1
  // and 1. The two dup columns are still merged for each picked row.
  auto sub = RowFrame(response, "P", *rows, picked, false, {"A", "dup"}, "", loggers);
  EXPECT_EQ(Render(sub), "A:*int64=3,1 | dup:*int64=30,1");
}

// Sends a single text column through AnswerTableFrame for each case. Its texts are tried as times
// when its name equals the response's time_texts_column, ignoring letter case. Any other column
// stays text without a warning, even if its values would parse.
TEST(AnswerTableFrame, TimestampTextsBecomeTimesOnlyWhereTheResponseSaysSo) {
  const std::string t0 = std::to_string(kT0 * kNs);
  // The text 12:01:00.5+02:00 is 10:01:00.5 in UTC, so 60.5 seconds after t0.
  const std::string t1 = std::to_string((kT0 + 60) * kNs + 500'000'000);
  struct Case {
    const char* name;
    bool historical;
    bool time_series;
    const char* column;
    std::vector<std::optional<std::string>> texts;
    std::string field;
    // Count of log lines expected, not their wording. A column whose first text fails warns once,
    // and later texts in it add no further line.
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
    v1::MetricsResponse m;
    AddTexts(m, c.column, c.texts);
    // What the endpoints set: WRITETIME for history, TIME_BUCKET for a time series.
    const auto response = ResponseOf(m, {c.column},
                                     c.historical    ? "WRITETIME"
                                     : c.time_series ? "TIME_BUCKET"
                                                     : "");
    ds_testing::CapturedLogger log;
    auto frame = AnswerTableFrame(response, FrameLoggers(log.logger)).value();
    // The rendered text holds the field's type as well as its cells, so one comparison covers
    // both.
    EXPECT_EQ(Render(frame), c.field);
    EXPECT_EQ(log.Lines().size(), c.warnings);
  }
}

// Both requested names match TIME_BUCKET when case is ignored, but only the text column is parsed.
// The pid pair added to the logger must show in the line, which proves that the warning goes
// through the logger handed to FrameLoggers.
TEST(AnswerTableFrame, UnparsableTimestampIsLoggedOnTheProcessLogger) {
  v1::MetricsResponse m;
  AddTexts(m, "time_bucket", {"yesterday", std::nullopt});
  AddInts(m, "TIME_BUCKET", {5, std::nullopt});  // not text: kept as it is, no line
  const auto response = ResponseOf(m, {"time_bucket", "TIME_BUCKET"}, "TIME_BUCKET");
  ds_testing::CapturedLogger log;
  auto frame = AnswerTableFrame(response, FrameLoggers(log.logger.With("pid", 1))).value();
  EXPECT_EQ(Render(frame), "time_bucket:*string=yesterday,null | TIME_BUCKET:*int64=5,null");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix =
      R"(warn|Failed to parse timestamp|pid=1|column="time_bucket"|value="yesterday"|)"
      R"(error="failed to parse WRITETIME as RFC3339: )";
  // Compares the fixed start of the line only; the parser's reason after the last colon is left
  // open.
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix) << lines[0];
}

TEST(TableFrames, MetaCarriesCustomAndOneNoticePerSourceError) {
  v1::MetricsResponse m;
  AddInts(m, "A", {1});
  struct Case {
    std::optional<PerSourceErrors> errors;
    std::string notices;
  };
  // An absent error map and an empty one both give no notices, yet the frame still has its meta.
  // Source names and messages go into the notice as they are, so the quote and colon in "it's:
  // down" are not escaped.
  const Case cases[] = {
      {std::nullopt, ""},
      {PerSourceErrors{}, ""},
      {PerSourceErrors{{"S1", "timeout"}, {"S2", "it's: down"}},
       "Failed to get data from 'S1': timeout / Failed to get data from 'S2': it's: down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notices);
    auto response = ResponseOf(m, {"A"});
    response.perSourceErrors = c.errors;
    ds_testing::CapturedLogger log;
    auto frames = TableFrames(response, FrameLoggers(log.logger)).value();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].meta);
    EXPECT_EQ(sdk::json::ToCompactJson(*frames[0].meta->custom), R"({"__gateway_debug":null})");
    EXPECT_EQ(NoticesText(frames[0]), c.notices);
    EXPECT_EQ(frames[0].meta->type, "");
  }
}

TEST(QueryShapes, NoRowsGiveOneFrameWithoutFields) {
  // The three shapes share one signature, so the same expectations can run over each. Default
  // arguments do not apply through AnswerShape, which is why the call below spells out its last
  // two.
  const AnswerShape shapes[] = {TableFrames, TimeSeriesFrames, AgentTimeSeriesFrames};
  for (size_t s = 0; s < std::size(shapes); ++s) {
    // No rows can mean a null answer or an answer read from an empty message, and both must give
    // the same frame.
    for (bool no_answer : {false, true}) {
      SCOPED_TRACE(std::to_string(s) + std::to_string(no_answer));
      auto response = ResponseOf(no_answer ? nullptr : ds_testing::AnswerOf(v1::MetricsResponse()),
                                 {"time_bucket", "originnode", "A"}, "TIME_BUCKET");
      response.perSourceErrors = PerSourceErrors{{"S1", "timeout"}};
      ds_testing::CapturedLogger log;
      auto frames = shapes[s](response, FrameLoggers(log.logger), nullptr, {}).value();
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].name, "T");
      // Requested names do not turn into null fields when there are no rows, unlike in a table
      // that has some. Source errors must still reach the user, so the notices stay.
      EXPECT_TRUE(frames[0].fields.empty());
      EXPECT_EQ(NoticesText(frames[0]), "Failed to get data from 'S1': timeout");
      EXPECT_EQ(frames[0].meta->type, "");  // not converted
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

// Four long rows, two times for each of two nodes and not in time order, become one time field
// plus one value field per node. The text column turns into the ORIGINNODE label. Times are sorted
// on the way: node a has 2 at 10:01 and 1 at 10:00, so its field reads 1, 2. This relies on
// time_bucket being parsed into times first, which the TIME_BUCKET argument asks for.
TEST(TimeSeriesFrames, TheFrameGoesThroughTheWideConversion) {
  v1::MetricsResponse m;
  AddTexts(m, "time_bucket",
           {"2024-05-01T10:01:00Z", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z",
            "2024-05-01T10:01:00Z"});
  AddTexts(m, "ORIGINNODE", {"a", "a", "b", "b"});
  AddDoubles(m, "AVG(CPU)", {2, 1, 3, 4});
  auto response = ResponseOf(m, {"time_bucket", "ORIGINNODE", "AVG(CPU)"}, "TIME_BUCKET");
  response.perSourceErrors = PerSourceErrors{{"S1", "timeout"}};
  ds_testing::CapturedLogger log;
  auto frames = TimeSeriesFrames(response, FrameLoggers(log.logger)).value();
  ASSERT_EQ(frames.size(), 1u);
  const std::string t0 = std::to_string(kT0 * kNs);
  const std::string t1 = std::to_string((kT0 + 60) * kNs);
  EXPECT_EQ(frames[0].name, "T");
  // The wide time field holds each time once and no nulls.
  EXPECT_EQ(Render(frames[0]), "time_bucket:time.Time=" + t0 + "," + t1 +
                                   " | AVG(CPU){ORIGINNODE=a}:*float64=1,2"
                                   " | AVG(CPU){ORIGINNODE=b}:*float64=3,4");
  ASSERT_TRUE(frames[0].meta);
  // The type marks a converted frame; plain tables and frames without rows leave it empty. Notices
  // and custom meta must survive the conversion.
  EXPECT_EQ(frames[0].meta->type, sdk::kFrameTypeTimeSeriesWide);
  EXPECT_EQ(NoticesText(frames[0]), "Failed to get data from 'S1': timeout");
  EXPECT_EQ(sdk::json::ToCompactJson(*frames[0].meta->custom), R"({"__gateway_debug":null})");
  // The three original fields are time, node and value; the three wide ones are time and a value
  // for each node.
  EXPECT_EQ(
      log.Lines(),
      (std::vector<std::string>{
          R"(debug|Converting frame from long to wide format|component="wide_format_converter"|frameName="T")",
          R"(debug|Successfully converted frame to wide format|component="wide_format_converter"|frameName="T"|originalFields=3|wideFields=3)"}));
}

TEST(ParseRfc3339Time, ErrorWording) {
  auto ok = ParseRfc3339Time("2024-05-01T10:00:00.5-01:30");
  ASSERT_TRUE(ok.ok());
  // Local 10:00 at an offset of -01:30 is 11:30 UTC, hence kT0 + 5400. The fraction is kept as
  // nanoseconds and the offset as -5400 seconds beside the instant.
  EXPECT_EQ(*ok, (TimeValue{kT0 + 5400, 500'000'000, -5400}));
  auto bad = ParseRfc3339Time("2024-05-01");
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 matches only at the start, so this is a prefix test. The text names
  // WRITETIME whatever column the value came from.
  EXPECT_EQ(bad.error().message().rfind("failed to parse WRITETIME as RFC3339: ", 0), 0u);
}

}  // namespace
}  // namespace tessel
