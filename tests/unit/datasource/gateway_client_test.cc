// The aggregated envelope as the gateway client reads and judges it, and the gateway's JSON
// error body. A canned HTTP client stands in for the network.
#include <gtest/gtest.h>

#include <optional>

#include "datasource/domain/records.h"
#include "datasource/gateway/client.h"
#include "ds_testing.h"

namespace tessel {
namespace {

// Answers every request with one canned response (or a transport failure) and records URLs.
class CannedClient : public sdk::HttpClient {
 public:
  // The two constructors pick the mode: this one answers with a status and body, the other leaves
  // those at their defaults and makes each request fail.
  CannedClient(int status, std::string body) : status_(status), body_(std::move(body)) {}
  explicit CannedClient(sdk::Error failure) : failure_(std::move(failure)) {}

  sdk::Result<sdk::HttpResponse> Do(const sdk::Context&, const sdk::HttpRequest& req) override {
    // Recorded before the failure check, so a request that fails in transport can still be checked
    // for its URL.
    urls.push_back(req.url);
    if (failure_) return *failure_;
    sdk::HttpResponse r;
    r.status = status_;
    r.body = body_;
    return r;
  }

  std::vector<std::string> urls;

 private:
  int status_ = 0;
  std::string body_;
  // Set only by the failure constructor. When present it is returned in place of a response.
  std::optional<sdk::Error> failure_;
};

// The base URL has a path of its own, so the tests can see that /root is kept and /api/v1 is
// appended to it. No connection is made, because requests go to the given client.
Configuration ConfigWith(std::shared_ptr<sdk::HttpClient> client) {
  Configuration c;
  c.GatewayBaseUrl = "http://127.0.0.1:1/root";
  c.HttpClient = std::move(client);
  return c;
}

// Cases are grouped by the rule that should decide them, in the order the rules apply. The HTTP
// status matters only once the state is success or partial: 500 with the state "ok" passes by the
// status rule and ends as an unexpected response.
TEST(JudgeEnvelope, FirstMatchingRuleDecides) {
  struct Case {
    int status;
    bool has_data;
    std::string state;
    std::string gateway_error;
    std::optional<std::string> error;  // nullopt: success
  };
  const std::string kCode = "gateway sent response with HTTP status code ";
  const Case cases[] = {
      // 1: a gateway error wins over every other member and the status code.
      {200, true, "success", "boom", "gateway error: 'boom'"},
      {500, false, "error", "it's down", "gateway error: 'it's down'"},
      {204, true, "weird", "x", "gateway error: 'x'"},
      // 2
      {200, true, "error", "", "gateway sent error with no message"},
      {500, false, "error", "", "gateway sent error with no message"},
      // 3: only exactly 200 counts, for success and partial alike.
      {500, true, "success", "", kCode + "500 but no error message provided"},
      {201, true, "success", "", kCode + "201 but no error message provided"},
      {204, false, "partial", "", kCode + "204 but no error message provided"},
      // 4
      {200, false, "success", "", "aggregated response has no data field"},
      {200, false, "partial", "", "aggregated response has no data field"},
      // 5
      {200, true, "success", "", std::nullopt},
      {200, true, "partial", "", std::nullopt},
      // 6: the status is compared byte for byte.
      {200, true, "Success", "", "unexpected gateway response"},
      {200, true, "PARTIAL", "", "unexpected gateway response"},
      {200, true, "", "", "unexpected gateway response"},
      {500, false, "ok", "", "unexpected gateway response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + "/" + std::to_string(c.status) + "/" + c.gateway_error);
    const sdk::Status judged = JudgeEnvelope(c.status, c.has_data, c.state, c.gateway_error);
    // Must be an ASSERT: the message check below dereferences c.error, which holds a text only
    // when this equality stands.
    ASSERT_EQ(!judged.ok(), c.error.has_value());
    if (!judged.ok()) {
      EXPECT_EQ(judged.error().message(), *c.error);
    }
  }
}

// Runs a whole call for each body: the request goes out, the JSON is decoded, the envelope is
// judged, and the outcome is compared with its debug value. Judging follows the rules tested
// above, so the cases here look mostly at decoding.
TEST(GetAggregated, ReadsAndJudgesTheEnvelope) {
  struct Case {
    int status;
    std::string body;
    // For a body that cannot be decoded this is the body itself.
    std::optional<std::string> error;  // none for success; an error may have an empty text
    size_t applications;
    PerSourceErrors per_server;
    std::string debug;  // compact JSON of the debug value
  };
  // Valid JSON of the wrong shape counts as undecodable too: an object where the application list
  // belongs, or an array as __debug, gives the whole body as the error. A body of plain null does
  // decode, but to an envelope with an empty state, so it falls to the last rule.
  const Case cases[] = {
      {200, R"({"status":"success","data":[]})", std::nullopt, 0, {}, "null"},
      {200,
       R"({"status":"success","data":null})",
       "aggregated response has no data field",
       0,
       {},
       "null"},
      {200,
       R"({"status":"partial","data":[{"id":"a"}],"perKelRecErrors":{"S1":"down"}})",
       std::nullopt,
       1,
       {{"S1", "down"}},
       "null"},
      // Member names match ignoring case when no exact key matches.
      {200, R"({"Status":"success","DATA":[{},{}]})", std::nullopt, 2, {}, "null"},
      // The debug value travels with errors too.
      {200,
       R"({"status":"success","data":[],"gatewayError":"boom","__debug":{"b":1,"a":[true]}})",
       "gateway error: 'boom'",
       0,
       {},
       R"({"b":1,"a":[true]})"},
      {201,
       R"({"status":"success","data":[]})",
       "gateway sent response with HTTP status code 201 but no error message provided",
       0,
       {},
       "null"},
      {200, "null", "unexpected gateway response", 0, {}, "null"},
      // A null entry is an empty record; a later null member takes the data away again.
      {200, R"({"status":"success","data":[null]})", std::nullopt, 1, {}, "null"},
      {200,
       R"({"status":"success","data":[],"data":null})",
       "aggregated response has no data field",
       0,
       {},
       "null"},
      {200, R"({"status":"Success","data":[]})", "unexpected gateway response", 0, {}, "null"},
      // Undecodable bodies: the error is the whole body text, no debug value.
      {502, "<html>bad gateway</html>", "<html>bad gateway</html>", 0, {}, "null"},
      // An empty or blank body says what happened instead.
      {200, "", "empty answer from gateway (HTTP 200 OK)", 0, {}, "null"},
      {503, " \r\n", "empty answer from gateway (HTTP 503 Service Unavailable)", 0, {}, "null"},
      {299, "", "empty answer from gateway (HTTP 299)", 0, {}, "null"},
      {200,
       R"({"status":"success","data":{}})",
       R"({"status":"success","data":{}})",
       0,
       {},
       "null"},
      {200,
       R"({"status":"success","data":[],"__debug":[1]})",
       R"({"status":"success","data":[],"__debug":[1]})",
       0,
       {},
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto client = std::make_shared<CannedClient>(c.status, c.body);
    ds_testing::CapturedLogger log;
    sdk::Context ctx(log.logger);
    auto got = GetAggregated<std::vector<ApplicationMetadata>>(ctx, ConfigWith(client),
                                                               "/applications", nullptr);
    // Guards both branches below: c.error is dereferenced only on failure, and the value is read
    // only on success.
    ASSERT_EQ(!got.data.ok(), c.error.has_value());
    if (!got.data.ok()) {
      EXPECT_EQ(got.data.error().message(), *c.error);
    } else {
      EXPECT_EQ(got.data->value.size(), c.applications);
      EXPECT_EQ(got.data->per_source_errors, c.per_server);
    }
    // The debug value sits beside data rather than inside it, so it can be checked for failures as
    // well.
    EXPECT_EQ(sdk::json::ToCompactJson(got.debug), c.debug);
    // One call makes one request, whatever the outcome; an error status or a bad body is not tried
    // again.
    ASSERT_EQ(client->urls.size(), 1u);
    EXPECT_EQ(client->urls[0], "http://127.0.0.1:1/root/api/v1/applications");
  }
}

TEST(GetAggregated, LogLinesOfUndecodableAnswerAndTransportFailure) {
  {
    auto client = std::make_shared<CannedClient>(502, "<html>x</html>");
    ds_testing::CapturedLogger log;
    auto got = GetAggregated<TableMetadata>(sdk::Context(log.logger), ConfigWith(client),
                                            "/tables/id/T", nullptr);
    ASSERT_FALSE(got.data.ok());
    EXPECT_EQ(
        log.Lines(),
        (std::vector<std::string>{
            R"(error|failed to parse gateway response|URL="http://127.0.0.1:1/root/api/v1/tables/id/T"|http code=502|body="\u003chtml\u003ex\u003c/html\u003e")",
            R"(debug|successful GET response from Gateway|HTTP code=502|URL="http://127.0.0.1:1/root/api/v1/tables/id/T"|parsed=false)"}));
  }
  {
    auto client = std::make_shared<CannedClient>(sdk::Error("context canceled"));
    ds_testing::CapturedLogger log;
    QueryParams params;
    // The space in the value checks the query encoding: "A B" must arrive as A+B in the URL.
    params["affinityId"].push_back("A B");
    auto got = GetAggregated<AgentsResponse>(sdk::Context(log.logger), ConfigWith(client),
                                             "/agents", &params);
    ASSERT_FALSE(got.data.ok());
    // A transport failure keeps its own text, with nothing put in front of it.
    EXPECT_EQ(got.data.error().message(), "context canceled");
    EXPECT_TRUE(got.debug.is_null());
    EXPECT_EQ(client->urls[0], "http://127.0.0.1:1/root/api/v1/agents?affinityId=A+B");
    // No response means no status, so the HTTP code holds a placeholder text instead of a number.
    // The debug line for a received response is absent.
    EXPECT_EQ(
        log.Lines(),
        (std::vector<std::string>{
            R"(error|failed GET response from Gateway|HTTP code="\u003cnot received\u003e"|URL="http://127.0.0.1:1/root/api/v1/agents?affinityId=A+B"|error="context canceled")"}));
  }
}

// The text is gatewayError, followed by ": " and the reason when that is not empty. Without a
// usable gatewayError it falls back to the standard phrase for the HTTP status.
TEST(ParseJsonGatewayError, GatewayErrorReasonOrReasonPhrase) {
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  // A reason alone is not used, and a gatewayError that is a number counts as absent, so 403 gives
  // "Forbidden". Statuses without a standard phrase, here 299 and 0, give an empty text.
  const Case cases[] = {
      {R"({"gatewayError":"token expired","reason":"login again"})", 401,
       "token expired: login again"},
      {R"({"gatewayError":"token expired"})", 401, "token expired"},
      {R"({"gatewayError":"token expired","reason":""})", 401, "token expired"},
      {R"({"GATEWAYERROR":"upper","Reason":"why"})", 401, "upper: why"},
      {R"({"reason":"login again"})", 401, "Unauthorized"},
      {"", 401, "Unauthorized"},
      {"not json", 401, "Unauthorized"},
      {R"({"gatewayError":5})", 403, "Forbidden"},
      {"[]", 500, "Internal Server Error"},
      {"", 299, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " / " + std::to_string(c.status));
    EXPECT_EQ(ParseJsonGatewayError(c.body, c.status).message(), c.text);
  }
}

}  // namespace
}  // namespace tessel
