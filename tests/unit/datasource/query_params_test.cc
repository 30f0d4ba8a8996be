// Query parameters: reading the query editor's JSON and the exact gateway bodies.
#include "datasource/domain/query_params.h"

#include <gtest/gtest.h>

#include "ds_testing.h"

namespace tessel {
namespace {

// One end has a half second and the other none, so the expected bodies show both forms: a fraction
// without trailing zeros, and no fraction at all.
constexpr int64_t kFrom = 1714557600500;  // 2024-05-01T10:00:00.5Z
constexpr int64_t kTo = 1714561200000;    // 2024-05-01T11:00:00Z

// Takes the path of a metrics query: the editor's JSON is read, joined with the fixed time range
// and written as the gateway body. The tests compare that body as text, so member order and number
// format count as well as content.
std::string MetricsBody(std::string_view query_json) {
  auto p = ReadClientMetricsQuery(query_json);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().message());
  // ASSERT can't be used in a function that returns a value, so a failed read is reported by the
  // EXPECT above and then left here, before *p is touched.
  if (!p.ok()) return "";
  return ToJson(ToGatewayMetricsParams(*p, kFrom, kTo));
}

// The same path for a time-series query, which has its own reader and its own body.
std::string TimeSeriesBody(std::string_view query_json) {
  auto p = ReadClientTimeSeriesQuery(query_json);
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().message());
  if (!p.ok()) return "";
  return ToJson(ToGatewayTimeSeriesParams(*p, kFrom, kTo));
}

TEST(GatewayMetricsParams, EmptyParametersWriteEveryMember) {
  // The range is written in the local time zone, so the zone has to be fixed before a body is
  // made; otherwise the expected text would depend on the machine.
  ds_testing::ScopedTz tz("UTC");
  const std::string empty =
      R"({"queryType":"","applicationCode":"","affinityId":"","tableId":"","columns":null,)"
      R"("agentsAndGroups":null,"history":false,"filter":{"aggregated":null,"nonAggregated":null},)"
      R"("orderBy":null,"groupBy":null,"parmas":null,)"
      R"("timeRange":{"from":"2024-05-01T10:00:00.5Z","to":"2024-05-01T11:00:00Z"}})";
  // Four ways to say nothing: the wrapper member absent, null or empty, and a document that is
  // itself null. None is an error, and all give the same body, with absent lists as null and
  // absent texts as "".
  for (const char* json : {R"({"refId":"A","datasource":{"uid":"x"}})", R"({"tesselParams":null})",
                           R"({"tesselParams":{}})", "null"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(MetricsBody(json), empty);
  }
}

TEST(GatewayMetricsParams, EveryMemberPassesThroughInOrder) {
  ds_testing::ScopedTz tz("XST-2");  // two hours east of UTC, no daylight saving
  // Mixes what must be kept, filled in and dropped. The unknown member and refId do not reach the
  // body, and TABLEID is taken as tableId. The columns try all states of aggregationFunction: a
  // text, absent, null and empty.
  const char* json = R"({"refId":"A","tesselParams":{
      "unknown":{"deep":[1]},
      "queryType":"metrics","applicationCode":"LZ","affinityId":"%LWD.LINUX_OS",
      "TABLEID":"KLZCPU",
      "columns":[{"id":"CPU","aggregationFunction":"MAX"},{"id":"B"},
                 {"id":"C","aggregationFunction":null},{"id":"D","aggregationFunction":""}],
      "agentsAndGroups":[ {"type" : "agent",  "id" : "a<b&c"} , "grp" , 5.50 , null , [ ] ],
      "history":true,
      "filter":{"aggregated":{"and":[
          {"clause":{"columnId":"CPU","operator":">","userDefinedValue":2.50}},
          {"clause":{"columnId":"E","operator":"in","userDefinedValue":{"b":[1,"x"],"a":null,"c":[1e21,9007199254740993]}}},
          {"or":[]}]}},
      "orderBy":[{"columnId":"CPU","aggregationFunction":"","type":"desc"},{"columnId":"B"}],
      "groupBy":[],
      "parmas":[{"name":"p","value":"","length":3},{"name":"q"}]}})";
  EXPECT_EQ(
      MetricsBody(json),
      R"({"queryType":"metrics","applicationCode":"LZ","affinityId":"%LWD.LINUX_OS",)"
      R"("tableId":"KLZCPU","columns":[{"id":"CPU","aggregationFunction":"MAX"},)"
      R"({"id":"B","aggregationFunction":null},{"id":"C","aggregationFunction":null},)"
      R"({"id":"D","aggregationFunction":""}],)"
      R"("agentsAndGroups":[{"type":"agent","id":"a\u003cb\u0026c"},"grp",5.50,null,[]],)"
      R"("history":true,"filter":{"aggregated":{"or":null,"and":[)"
      R"({"or":null,"and":null,"clause":{"columnId":"CPU","operator":"\u003e","userDefinedValue":2.5}},)"
      R"({"or":null,"and":null,"clause":{"columnId":"E","operator":"in","userDefinedValue":{"a":null,"b":[1,"x"],"c":[1e+21,9007199254740992]}}},)"
      R"({"or":[],"and":null,"clause":null}],"clause":null},"nonAggregated":null},)"
      R"("orderBy":[{"columnId":"CPU","aggregationFunction":"","type":"desc"},)"
      R"({"columnId":"B","aggregationFunction":null,"type":""}],"groupBy":[],)"
      R"("parmas":[{"name":"p","value":"","length":3},{"name":"q","value":null,"length":null}],)"
      R"("timeRange":{"from":"2024-05-01T12:00:00.5+02:00","to":"2024-05-01T13:00:00+02:00"}})");
}

TEST(GatewayTimeSeriesParams, EmptyAndFullBodies) {
  ds_testing::ScopedTz tz("UTC");
  // Unlike in the metrics body, an absent filter is a plain null here, not an object with two null
  // halves, and absent numbers are 0.
  EXPECT_EQ(TimeSeriesBody(R"({"tesselParams":{}})"),
            R"({"queryType":"","affinityId":"","tableId":"","columns":null,)"
            R"("aggregationFunctions":null,"aggregationIntervalMinutes":0,"agentsAndGroups":null,)"
            R"("filter":null,"labels":null,"orderBy":null,"limit":0,)"
            R"("timeRange":{"from":"2024-05-01T10:00:00.5Z","to":"2024-05-01T11:00:00Z"}})");
  // The limit is the largest int64_t and must come out digit for digit, which a detour through a
  // double would spoil. The interval of -5 passes too: its sign is not checked here.
  EXPECT_EQ(
      TimeSeriesBody(R"({"tesselParams":{"queryType":"time-series","affinityId":"%X.Y",
          "tableid":"T","columns":["CPU"],"aggregationFunctions":[],
          "aggregationIntervalMinutes":-5,"agentsAndGroups":[{"id":"g1"}],
          "filter":{"clause":{"columnId":"CPU","operator":"<","userDefinedValue":"x>y"}},
          "labels":["ORIGINNODE"],"orderBy":[],"limit":9223372036854775807}})"),
      R"({"queryType":"time-series","affinityId":"%X.Y","tableId":"T","columns":["CPU"],)"
      R"("aggregationFunctions":[],"aggregationIntervalMinutes":-5,"agentsAndGroups":[{"id":"g1"}],)"
      R"("filter":{"or":null,"and":null,"clause":{"columnId":"CPU","operator":"\u003c","userDefinedValue":"x\u003ey"}},)"
      R"("labels":["ORIGINNODE"],"orderBy":[],"limit":9223372036854775807,)"
      R"("timeRange":{"from":"2024-05-01T10:00:00.5Z","to":"2024-05-01T11:00:00Z"}})");
}

TEST(ClientParams, TableIdMatchesIgnoringCaseAndTheLaterMemberWins) {
  struct Case {
    const char* params;
    const char* table;
  };
  // In the third and fourth cases two spellings name the same member, and the one written later
  // wins, whichever spelling it has. In the last case null does not count as a value, so the
  // earlier "b" stays.
  const Case cases[] = {
      {R"({"TableID":"a"})", "a"},
      {R"({"TABLEID":"a"})", "a"},
      {R"({"TABLEID":"a","tableId":"b"})", "b"},
      {R"({"tableId":"b","TABLEID":"a"})", "a"},
      {R"({"tableId":"b","tableId":null})", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string json = std::string(R"({"tesselParams":)") + c.params + "}";
    auto m = ReadClientMetricsQuery(json);
    auto t = ReadClientTimeSeriesQuery(json);
    ASSERT_TRUE(m.ok() && t.ok());
    EXPECT_EQ(m->TableId, c.table);
    EXPECT_EQ(t->TableId, c.table);
  }
  // The wrapper member follows the same rule.
  auto upper = ReadClientMetricsQuery(R"({"TESSELPARAMS":{"tableId":"x"}})");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->TableId, "x");
}

TEST(ClientParams, WrongKindsFailTheWholeQuery) {
  // Each query is given to both readers, with one expectation for each. A member that only one of
  // them has, such as history, can fail only that one; the other skips it as unknown.
  struct Case {
    const char* json;
    bool metrics_fails;
    bool time_series_fails;
  };
  // Whole numbers must be written as such: 1e3 is refused like 1.5, though it equals 1000. The
  // limits one past each end of int64_t fail, and the lowest value itself is accepted. A number in
  // columns fails both readers, since metrics wants objects there and time series wants texts. In
  // the 1e999 case the clause sits directly under filter, where only the time-series reader looks,
  // and the number is too large for a double.
  const Case cases[] = {
      {R"({"tesselParams":{"history":"true"}})", true, false},
      {R"({"tesselParams":{"history":1}})", true, false},
      {R"({"tesselParams":[]})", true, true},
      {R"({"tesselParams":"x"})", true, true},
      {R"({"tesselParams":{"columns":{}}})", true, true},
      {R"({"tesselParams":{"columns":[1]}})", true, true},
      {R"({"tesselParams":{"aggregationIntervalMinutes":1.5}})", false, true},
      {R"({"tesselParams":{"aggregationIntervalMinutes":1e3}})", false, true},
      {R"({"tesselParams":{"aggregationIntervalMinutes":"5"}})", false, true},
      {R"({"tesselParams":{"limit":9223372036854775808}})", false, true},
      {R"({"tesselParams":{"limit":-9223372036854775809}})", false, true},
      {R"({"tesselParams":{"parmas":[{"length":"3"}]}})", true, false},
      {R"({"tesselParams":{"parmas":[{"length":2.5}]}})", true, false},
      // The time-series filter is one node: "aggregated" is no member of it.
      {R"({"tesselParams":{"filter":{"aggregated":[]}}})", true, false},
      {R"({"tesselParams":{"filter":{"clause":{"userDefinedValue":1e999}}}})", false, true},
      {R"({"tesselParams":{}} trailing)", true, true},
      {"", true, true},
      {R"({"tesselParams":{"agentsAndGroups":{}}})", true, true},
      {R"({"tesselParams":{"groupBy":[1]}})", true, false},
      {R"({"tesselParams":{"parmas":[{"length":1e2}]}})", true, false},
      // Accepted: edges of the ranges, null for a number.
      {R"({"tesselParams":{"limit":-9223372036854775808,"aggregationIntervalMinutes":null}})",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(!ReadClientMetricsQuery(c.json).ok(), c.metrics_fails);
    EXPECT_EQ(!ReadClientTimeSeriesQuery(c.json).ok(), c.time_series_fails);
  }
}

TEST(ClientParams, ErrorNamesTheMemberAndItsType) {
  auto m = ReadClientMetricsQuery(R"({"tesselParams":{"history":"true"}})");
  ASSERT_FALSE(m.ok());
  // Only the member's name and the expected type are looked for, so the rest of the wording may
  // change without breaking the test.
  EXPECT_NE(m.error().message().find("history"), std::string::npos) << m.error().message();
  EXPECT_NE(m.error().message().find("bool"), std::string::npos) << m.error().message();
}

TEST(MetricsQueryColumn, AsPrintableName) {
  struct Case {
    const char* column;
    const char* name;
  };
  // What decides is whether a function is present, not whether it has text: absent or null gives
  // the bare id, while an empty one still gives the parentheses, as in "(X)". A missing id leaves
  // them empty.
  const Case cases[] = {
      {R"({"id":"CPU"})", "CPU"},
      {R"({"id":"CPU","aggregationFunction":null})", "CPU"},
      {R"({"id":"X","aggregationFunction":""})", "(X)"},
      {R"({"id":"CPU","aggregationFunction":"MAX"})", "MAX(CPU)"},
      {R"({"aggregationFunction":"COUNT"})", "COUNT()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // The column goes through the real reader, so the test also covers how absent, null and empty
    // functions are told apart on the way in.
    auto p =
        ReadClientMetricsQuery(std::string(R"({"tesselParams":{"columns":[)") + c.column + "]}}");
    ASSERT_TRUE(p.ok());
    // Columns can be unset as well as empty, so it is tested before its size is read and front()
    // is called.
    ASSERT_TRUE(p->Columns && p->Columns->size() == 1);
    EXPECT_EQ(p->Columns->front().AsPrintableName(), c.name);
  }
}

}  // namespace
}  // namespace tessel
