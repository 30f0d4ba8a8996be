#include "sdk/frame/frame_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frame_testing.h"

namespace {

using frame_testing::Col;
using frame_testing::Times;
using sdk::Field;
using sdk::FieldType;

TEST(FrameJsonTest, SchemaAndDataWithNanosAndEntities) {
  sdk::Frame f;
  f.name = "f";
  f.ref_id = "A";
  sdk::FrameMeta meta;
  meta.custom = sdk::json::Value::Object({{"a", sdk::json::Value::Number(1)}});
  meta.notices.push_back({sdk::NoticeSeverity::kWarning, "t", "", sdk::InspectType::kError});
  f.meta = meta;
  f.fields.push_back(Times("time", {1000005, -1, std::nullopt}));
  Field v = Col<double>("v", {std::nan(""), std::numeric_limits<double>::infinity(), 1.5}, false);
  v.set_labels({{"h", "x"}});
  f.fields.push_back(std::move(v));
  f.fields.push_back(
      Col<float>("f", {-std::numeric_limits<float>::infinity(), 0.1f, std::nullopt}));

  EXPECT_EQ(sdk::EncodeFrameJson(f),
            R"({"schema":{"name":"f","refId":"A","meta":{"typeVersion":[0,0],"custom":{"a":1},)"
            R"("notices":[{"severity":"warning","text":"t","inspect":2}]},"fields":[)"
            R"({"name":"time","type":"time","typeInfo":{"frame":"time.Time","nullable":true}},)"
            R"({"name":"v","type":"number","typeInfo":{"frame":"float64"},"labels":{"h":"x"}},)"
            R"({"name":"f","type":"number","typeInfo":{"frame":"float32","nullable":true}}]},)"
            R"("data":{"values":[[1,-1,null],[null,null,1.5],[null,0.1,null]],)"
            R"("entities":[null,{"NaN":[0],"Inf":[1]},{"NegInf":[0]}],)"
            R"("nanos":[[5,999999,0],null,null]}})");
}

TEST(FrameJsonTest, EmptyFrameAndPlainTypes) {
  EXPECT_EQ(sdk::EncodeFrameJson(sdk::Frame{}), R"({"schema":{"fields":[]},"data":{"values":[]}})");

  sdk::Frame f;
  f.fields.push_back(Col<uint64_t>("u", {std::numeric_limits<uint64_t>::max()}, false));
  f.fields.push_back(Col<bool>("b", {false}));
  f.fields.push_back(Col<std::string>("s", {"<ü>"}));
  f.fields.push_back(Times("t", {1000}));
  EXPECT_EQ(sdk::EncodeFrameJson(f),
            R"({"schema":{"fields":[{"name":"u","type":"number","typeInfo":{"frame":"uint64"}},)"
            R"({"name":"b","type":"boolean","typeInfo":{"frame":"bool","nullable":true}},)"
            R"({"name":"s","type":"string","typeInfo":{"frame":"string","nullable":true}},)"
            R"({"name":"t","type":"time","typeInfo":{"frame":"time.Time","nullable":true}}]},)"
            R"("data":{"values":[[18446744073709551615],[false],["\u003cü\u003e"],[0]],)"
            R"("nanos":[null,null,null,[1000]]}})");
}

TEST(FrameJsonTest, MetaMembers) {
  sdk::FrameMeta m;
  m.type = "timeseries-wide";
  m.type_version = {0, 1};
  m.preferred_visualisation = "graph";
  m.executed_query_string = "q";
  m.notices.push_back({sdk::NoticeSeverity::kError, "e", "/l", sdk::InspectType::kNone});
  EXPECT_EQ(sdk::EncodeFrameMetaJson(m),
            R"({"type":"timeseries-wide","typeVersion":[0,1],)"
            R"("notices":[{"severity":"error","text":"e","link":"/l"}],)"
            R"("preferredVisualisationType":"graph","executedQueryString":"q"})");
  EXPECT_EQ(sdk::EncodeLabelsJson({{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
}

}  // namespace
