// The situations table, built straight from the events: the frame the rows of the events
// gave, and the size the bound judges.
#include "datasource/frames/situation_frames.h"

#include <gtest/gtest.h>

#include "ds_testing.h"
#include "frame/frame_testing.h"
#include "sdk/frame/arrow.h"
#include "support/row_frames.h"

namespace tessel {
namespace {

using frame_testing::Render;

constexpr int64_t kT0 = 1714557600;  // 2024-05-01T10:00:00Z

// The events as rows, one column per member, every cell with a value.
RowSet RowsOf(const std::vector<SituationEvent>& events) {
  RowSet rows(events.size());
  auto text_column = [&](const char* name, std::string SituationEvent::*member) {
    Column& c = rows.AddColumn(name, CellKind::kString);
    for (size_t i = 0; i < events.size(); ++i) {
      c.texts[i] = rows.OwnText(events[i].*member);
      c.valid[i] = 1;
    }
  };
  text_column("Id", &SituationEvent::Id);
  text_column("Originnode", &SituationEvent::Originnode);
  text_column("Status", &SituationEvent::Status);
  text_column("Atomize", &SituationEvent::Atomize);
  text_column("Node", &SituationEvent::Node);
  Column& ts = rows.AddColumn("LocalTimestamp", CellKind::kTime);
  for (size_t i = 0; i < events.size(); ++i) {
    ts.times[i] = events[i].LocalTimestamp;
    ts.valid[i] = 1;
  }
  text_column("Result", &SituationEvent::Result);
  Column& count = rows.AddColumn("Sitcount", CellKind::kInt64);
  for (size_t i = 0; i < events.size(); ++i) {
    count.ints[i] = events[i].Sitcount;
    count.valid[i] = 1;
  }
  text_column("Type", &SituationEvent::Type);
  text_column("Name", &SituationEvent::Name);
  return rows;
}

std::vector<SituationEvent> Events() {
  SituationEvent e;
  e.Id = "id";
  e.Originnode = "agent";
  e.Status = "OK";
  e.Node = "n1";
  e.LocalTimestamp = TimeValue{kT0, 5, 7200};
  e.Result = "r";
  e.Sitcount = -3;
  e.Type = "Sampled";
  e.Name = "sit";
  SituationEvent never = e;
  never.LocalTimestamp = TimeValue::Zero();  // a time the frame cannot hold: an empty cell
  never.Sitcount = 7;
  return {e, never};
}

TEST(SituationFrames, TheFrameOfTheEventsRows) {
  const sdk::json::Value custom =
      sdk::json::Value::Object({{"__gateway_debug", sdk::json::Value::Object({})}});
  const PerSourceErrors errors{{"S1", "timeout"}};
  for (const auto& events : {Events(), std::vector<SituationEvent>{}}) {
    SCOPED_TRACE(events.size());
    const auto got = SituationFrames(events, custom, errors);
    QueryResponse reference;
    reference.name = "situations";
    reference.requestColumns = {"Status",         "Atomize",  "Node", "Result",    "Name",
                                "LocalTimestamp", "Sitcount", "Type", "Originnode"};
    reference.custom = custom;
    reference.perSourceErrors = errors;
    ds_testing::CapturedLogger log;
    const auto want = RowTableFrames(reference, RowsOf(events), FrameLoggers(log.logger));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(Render(got[0]), Render(want[0]));
    EXPECT_EQ(sdk::EncodeArrowFile(got[0]), sdk::EncodeArrowFile(want[0]));
  }
  EXPECT_EQ(Render(SituationFrames(Events(), custom, errors)[0]),
            "Status:*string=OK,OK | Atomize:*string=, | Node:*string=n1,n1 | "
            "Result:*string=r,r | Name:*string=sit,sit | LocalTimestamp:*time.Time=" +
                std::to_string(kT0 * 1'000'000'000 + 5) +
                ",null | Sitcount:*int64=-3,7 | Type:*string=Sampled,Sampled | "
                "Originnode:*string=agent,agent");
}

TEST(SituationFrames, SizeCountsTextsByTheirLength) {
  const ResultSize size = EstimateSituationsSize(Events());
  EXPECT_EQ(size.fields, 9u);
  EXPECT_EQ(size.rows, 2u);
  EXPECT_EQ(size.cells, 18u);
  // A field: its cells (texts 4 bytes a row and their bytes, at least a byte a row; numbers
  // and times 8 bytes a row), a validity byte, 256 bytes and its name.
  EXPECT_EQ(size.bytes, 2504u);
  EXPECT_EQ(EstimateSituationsSize({}).fields, 0u);
}

}  // namespace
}  // namespace tessel
