// The query dispatcher with stand-in endpoints.
#include "datasource/endpoints/query_resolver.h"

#include <gtest/gtest.h>

#include "datasource/frames/table_frames.h"
#include "ds_testing.h"

namespace tessel {
namespace {

// Returns what `answer` makes of each query and records the users it was called with.
class FakeEndpoint : public DataQueryEndpointHandler {
 public:
  using Answer =
      std::function<sdk::Result<std::unique_ptr<const QueryResult>>(const sdk::DataQuery&)>;
  FakeEndpoint(std::string query_type, Answer answer)
      : query_type_(std::move(query_type)), answer_(std::move(answer)) {}

  std::string QueryType() const override { return query_type_; }
  sdk::Result<std::unique_ptr<const QueryResult>> HandleQuery(
      const sdk::Context&, const sdk::DataQuery& query, const sdk::User& user) const override {
    // Noted before the answer is made, so a call that ends in an error is recorded too. An entry
    // reads like "A:ann", the query's refId and the user's login.
    calls->push_back(query.ref_id + ":" + user.login);
    return answer_(query);
  }

  // HandleQuery is const, but it may still append: const covers the pointer and not the vector
  // behind it.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

 private:
  std::string query_type_;
  Answer answer_;
};

// One frame named after the query's JSON text, with one row.
sdk::Result<std::unique_ptr<const QueryResult>> NamedAfterJson(const sdk::DataQuery& q) {
  v1::MetricsResponse m;
  ds_testing::AddInts(m, "A", {1});
  QueryResponse r = ds_testing::ResponseOf(m, {"A"});
  // The frame later takes this name, so a test can tell from it which query an answer belongs to,
  // even when two queries share a refId.
  r.name = q.json;
  // The declared type turns the derived pointer into one to the base class here, which leaves only
  // the wrapping into a Result to the return.
  std::unique_ptr<const QueryResult> result =
      std::make_unique<const AnswerResult>(std::move(r), TableFrames);
  return result;
}

// A resolver with two endpoints, "metrics" and "failing", and a logger for each level: one is
// given to the resolver when it is built, the other travels in the context of a request. The
// loggers stand before the resolver because members are built in the order of their declaration
// and the resolver takes process.logger.
struct Dispatcher {
  ds_testing::CapturedLogger process;
  ds_testing::CapturedLogger request;
  DataQueryResolver resolver{Configuration{}, process.logger};
  std::shared_ptr<FakeEndpoint> metrics = std::make_shared<FakeEndpoint>("metrics", NamedAfterJson);

  Dispatcher() {
    resolver.AddQueryEndpoint(metrics);
    // This endpoint is not kept in a member, so its calls can't be looked up; tests see it only
    // through the error it returns.
    resolver.AddQueryEndpoint(std::make_shared<FakeEndpoint>(
        "failing", [](const sdk::DataQuery&) -> sdk::Result<std::unique_ptr<const QueryResult>> {
          return sdk::Error("gateway error: boom");
        }));
  }

  sdk::Result<std::optional<sdk::QueryDataResponse>> Run(
      std::vector<std::pair<std::string, std::string>> ref_and_type, bool with_user = true) {
    sdk::QueryDataRequest req;
    if (with_user) req.plugin_context.user = sdk::User{"ann", "Ann", "", "Viewer"};
    for (size_t i = 0; i < ref_and_type.size(); ++i) {
      sdk::DataQuery q;
      q.ref_id = ref_and_type[i].first;
      q.query_type = ref_and_type[i].second;
      // The text is the query's position, "q0", "q1" and so on, and comes back as the frame name
      // through NamedAfterJson.
      q.json = "q" + std::to_string(i);
      req.queries.push_back(q);
    }
    return resolver.HandleDataQueries(sdk::Context(request.logger), req);
  }
};

TEST(DataQueryResolver, WithoutUserNothingRunsAndNothingIsLogged) {
  Dispatcher d;
  auto out = d.Run({{"A", "metrics"}}, /*with_user=*/false);
  ASSERT_TRUE(out.ok());
  // The call succeeds but holds no response at all, which differs from a response with no entries,
  // the outcome for an empty query list.
  EXPECT_FALSE(out->has_value());
  EXPECT_TRUE(d.metrics->calls->empty());
  EXPECT_TRUE(d.request.Lines().empty());
  EXPECT_TRUE(d.process.Lines().empty());
}

TEST(DataQueryResolver, EachQueryAnsweredOnItsOwn) {
  // An error comes with one of two statuses: 500 when an endpoint returned it, and 0 when no
  // endpoint was found for the type. A success has 200.
  struct Expect {
    std::string ref;
    size_t frames;
    std::optional<std::string> error;
    int status;
    std::string frame_name;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> queries;
    std::vector<Expect> want;
    // Calls of the metrics endpoint alone; a query of type "failing" leaves no trace here.
    std::vector<std::string> calls;
  };
  // Queries sharing a refId are still run one by one, but the later answer takes the place of the
  // earlier. With two metrics queries named A there are two calls and one response, whose frame is
  // "q1". This holds even when the later one is an error.
  const Case cases[] = {
      {"success and unknown type",
       {{"A", "metrics"}, {"B", "nonsense"}},
       {{"A", 1, std::nullopt, 200, "q0"}, {"B", 0, "unknown query type 'nonsense'", 0, ""}},
       {"A:ann"}},
      {"type compared with its case",
       {{"A", "Metrics"}},
       {{"A", 0, "unknown query type 'Metrics'", 0, ""}},
       {}},
      {"endpoint error",
       {{"A", "failing"}, {"B", "metrics"}},
       {{"A", 0, "gateway error: boom", 500, ""}, {"B", 1, std::nullopt, 200, "q1"}},
       {"B:ann"}},
      {"same refId: the later wins",
       {{"A", "metrics"}, {"A", ""}},
       {{"A", 0, "unknown query type ''", 0, ""}},
       {"A:ann"}},
      {"same refId, both run",
       {{"A", "metrics"}, {"A", "metrics"}},
       {{"A", 1, std::nullopt, 200, "q1"}},
       {"A:ann", "A:ann"}},
      {"no queries", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dispatcher for each case, so that recorded calls and log lines do not carry over.
    Dispatcher d;
    auto out = d.Run(c.queries);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->has_value());
    const auto& responses = (*out)->responses;
    // Together with the lookup of each wanted refId below, the equal size rules out extra
    // responses.
    ASSERT_EQ(responses.size(), c.want.size());
    for (const auto& w : c.want) {
      SCOPED_TRACE(w.ref);
      const sdk::DataResponse& r = responses.at(w.ref);
      EXPECT_EQ(r.frames.size(), w.frames);
      EXPECT_EQ(r.error, w.error);
      EXPECT_EQ(r.status, w.status);
      EXPECT_EQ(r.error_source, "");
      if (w.frames > 0) {
        EXPECT_EQ(r.frames[0].name, w.frame_name);
        EXPECT_EQ(r.frames[0].ref_id, "");
      }
    }
    EXPECT_EQ(*d.metrics->calls, c.calls);
    const auto lines = d.request.Lines();
    // One line for the whole request, however many queries it has, and a query that fails adds
    // none to either logger.
    ASSERT_EQ(lines.size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(lines[0].rfind("debug|Start handling queries|queries=[", 0), 0u) << lines[0];
    EXPECT_TRUE(d.process.Lines().empty());
  }
}

TEST(DataQueryResolver, EmptyListIsLoggedAsEmptyArray) {
  Dispatcher d;
  ASSERT_TRUE(d.Run({}).ok());
  EXPECT_EQ(d.request.Lines(),
            (std::vector<std::string>{"debug|Start handling queries|queries=[]"}));
}

TEST(DataQueryResolver, LaterEndpointReplacesEarlierOfTheSameQueryType) {
  Dispatcher d;
  auto second = std::make_shared<FakeEndpoint>("metrics", NamedAfterJson);
  d.resolver.AddQueryEndpoint(second);
  // Still two, "metrics" and "failing": the second endpoint took the place of the first instead of
  // joining it.
  EXPECT_EQ(d.resolver.query_handlers().size(), 2u);
  auto out = d.Run({{"A", "metrics"}});
  ASSERT_TRUE(out.ok() && out->has_value());
  EXPECT_TRUE(d.metrics->calls->empty());
  EXPECT_EQ(*second->calls, (std::vector<std::string>{"A:ann"}));
}

TEST(DataQueryResolver, QueryLogLineCarriesTheQueries) {
  ds_testing::ScopedTz tz("UTC");
  Dispatcher d;
  sdk::QueryDataRequest req;
  req.plugin_context.user = sdk::User{"ann", "", "", ""};
  // One query object serves for both entries. push_back stores a copy, so the changes for B leave
  // A as it was, and all other members are the same.
  sdk::DataQuery q;
  q.ref_id = "A";
  q.query_type = "nonsense";
  q.max_data_points = 100;
  q.time_range = {1714557600000, 1714557600500};
  q.json = R"({"tesselParams":{"tableId":"T"}})";
  req.queries.push_back(q);
  q.ref_id = "B";
  q.json = "not json";
  req.queries.push_back(q);
  ASSERT_TRUE(d.resolver.HandleDataQueries(sdk::Context(d.request.logger), req).ok());
  const std::string range =
      R"("TimeRange":{"From":"2024-05-01T10:00:00Z","To":"2024-05-01T10:00:00.5Z"})";
  // A query text that is valid JSON is put into the line as JSON, while "not json" becomes a
  // quoted string, so the list stays readable as JSON either way. The interval was never set and
  // shows as 0.
  EXPECT_EQ(d.request.Lines(),
            (std::vector<std::string>{
                R"(debug|Start handling queries|queries=[{"RefID":"A","QueryType":"nonsense",)"
                R"("MaxDataPoints":100,"Interval":0,)" +
                range + R"(,"JSON":{"tesselParams":{"tableId":"T"}}},)" +
                R"({"RefID":"B","QueryType":"nonsense","MaxDataPoints":100,"Interval":0,)" + range +
                R"(,"JSON":"not json"}])"}));
}

}  // namespace
}  // namespace tessel
