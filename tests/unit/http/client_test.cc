#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sdk/core/buffer_pool.h"
#include "sdk/http/http_client.h"
#include "sdk/http/http_settings.h"
#include "test_server.h"

namespace sdk {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::Respond;
using testing::TestServer;

Context Ctx() { return Context(Logger::Stderr(LogLevel::kError)); }

std::shared_ptr<HttpClient> Client(HttpClientOptions o = {}) {
  auto c = NewHttpClient(std::move(o));
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? *c : nullptr;
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyAndSendsTheRequest) {
  TestServer server([](const RecordedRequest& r) {
    Reply reply;
    reply.status = r.target == "/missing" ? 404 : 201;
    reply.headers = {{"X-Reply", "yes"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    reply.body = "echo:" + r.method + ":" + r.body;
    return reply;
  });
  auto client = Client();
  HttpRequest post{"POST",
                   server.Url("/api/v1/metrics?x=1"),
                   {{"Content-Type", "application/json"}},
                   R"({"a":1})"};
  auto resp = client->Do(Ctx(), post);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, R"(echo:POST:{"a":1})");
  ASSERT_NE(resp->Header("x-reply"), nullptr);
  EXPECT_EQ(*resp->Header("x-reply"), "yes");
  int cookies = 0;
  for (const auto& h : resp->headers) cookies += h.first == "Set-Cookie";
  EXPECT_EQ(cookies, 2);

  auto missing = client->Do(Ctx(), {"GET", server.Url("/missing"), {}, ""});
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(missing->status, 404);  // a status is an answer, not an error

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v1/metrics?x=1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[1].method, "GET");
  // Headers libcurl would add on its own and Go's client does not send.
  EXPECT_FALSE(reqs[1].Header("Accept").has_value());
  EXPECT_FALSE(reqs[1].Header("Expect").has_value());
  EXPECT_FALSE(reqs[1].Header("Content-Type").has_value());
}

TEST(HttpClient, SettingsHeadersAndForwardingReachTheServer) {
  TestServer server([](const RecordedRequest&) { return Reply{}; });
  DataSourceInstanceSettings s;
  s.basic_auth_enabled = true;
  s.basic_auth_user = "admin";
  s.json_data = R"({"httpHeaderName1": "X-Tenant", "httpHeaderName2": "Host"})";
  s.decrypted_secure_json_data = {{"basicAuthPassword", "secret"},
                                  {"httpHeaderValue1", "t1"},
                                  {"httpHeaderValue2", "gateway.internal"}};
  auto opts = HttpClientOptionsFromSettings(s);
  ASSERT_TRUE(opts.ok()) << opts.error().message();
  opts->forward_http_headers = true;
  auto client = Client(*opts);
  Context ctx = Ctx().WithForwardHeaders(
      {{"Authorization", "Bearer fwd"}, {"X-Id-Token", "idt"}, {"X-Tenant", "fwd-tenant"}});

  ASSERT_TRUE(client->Do(ctx, {"GET", server.Url("/a"), {{"X-Tenant", "mine"}}, ""}).ok());
  ASSERT_TRUE(
      client->Do(ctx, {"GET", server.Url("/b"), {{"Authorization", "Bearer own"}}, ""}).ok());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // admin:secret
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
  EXPECT_EQ(reqs[0].Header("X-Tenant"), "t1");  // the setting replaces the request's own
  EXPECT_EQ(reqs[0].Count("X-Tenant"), 1);
  EXPECT_EQ(reqs[0].Header("Host"), "gateway.internal");
  EXPECT_EQ(reqs[0].Header("X-Id-Token"), "idt");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer own");
  EXPECT_EQ(reqs[1].Count("Authorization"), 1);
}

TEST(HttpClient, TransportErrorsReadLikeGo) {
  // A port that was free a moment ago: nothing listens there now.
  int port;
  {
    TestServer gone([](const RecordedRequest&) { return Reply{}; });
    port = gone.port();
  }
  auto client = Client();
  const std::string base = "127.0.0.1:" + std::to_string(port);
  struct Case {
    HttpRequest req;
    std::string want;
    // A peer that cannot be reached is unavailable; a request that could never be sent is the
    // caller's invalid argument.
    ErrorCode code;
  } cases[] = {
      {{"GET", "http://" + base + "/x", {}, ""},
       "Get \"http://" + base + "/x\": dial tcp " + base + ": connect: connection refused",
       ErrorCode::kUnavailable},
      {{"POST", "http://user:pw@" + base + "/x", {}, "b"},
       "Post \"http://user:xxxxx@" + base + "/x\": dial tcp " + base +
           ": connect: connection refused",
       ErrorCode::kUnavailable},
      {{"GET", "ftp://" + base + "/", {}, ""},
       "Get \"ftp://" + base + "/\": unsupported protocol scheme \"ftp\"",
       ErrorCode::kInvalidArgument},
      {{"GET", "/relative", {}, ""},
       "Get \"/relative\": unsupported protocol scheme \"\"",
       ErrorCode::kInvalidArgument},
      {{"GET", "//user:secret@" + base + "/x", {}, ""},
       "Get \"//user:xxxxx@" + base + "/x\": unsupported protocol scheme \"\"",
       ErrorCode::kInvalidArgument},
      {{"GET", "HTTP://user:secret@" + base + "/x", {}, ""},
       "Get \"HTTP://user:xxxxx@" + base + "/x\": dial tcp " + base +
           ": connect: connection refused",
       ErrorCode::kUnavailable},
      {{"GET", "http://" + base + "/", {{"X-Bad", "a\r\nb"}}, ""},
       "Get \"http://" + base + "/\": net/http: invalid header field value for \"X-Bad\"",
       ErrorCode::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.url);
    auto resp = client->Do(Ctx(), c.req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message(), c.want);
    EXPECT_EQ(resp.error().code(), c.code) << ErrorCodeName(resp.error().code());
  }
}

TEST(HttpClient, KeepsTheConnectionAlive) {
  TestServer server([](const RecordedRequest&) { return Respond(200, {}, "ok"); });
  auto client = Client();
  for (int i = 0; i < 3; ++i) {
    auto resp = client->Do(Ctx(), {"GET", server.Url(), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(server.connections(), 1);
  for (const auto& r : reqs) EXPECT_EQ(r.connection, 1);
}

// The call's cancel ends a transfer stalled on a silent server by waking its wait. The client's
// time-out is far beyond the test's pace, so a signal that failed to wake the wait would end
// the call by time-out instead.
TEST(HttpClient, CancelReturnsAndClosesTheConnection) {
  TestServer server([](const RecordedRequest&) {
    Reply r;
    r.stall = true;
    return r;
  });
  HttpClientOptions opts;
  opts.timeout = std::chrono::seconds(30);
  auto client = Client(opts);
  auto signal = std::make_shared<CancelSignal>();
  Context ctx = Ctx().WithCancelSignal(signal);
  std::thread canceller([&] {
    server.WaitUntil([&] { return !server.requests().empty(); });
    signal->Cancel();
  });
  auto resp = client->Do(ctx, {"GET", server.Url("/slow"), {}, ""});
  canceller.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(), "Get \"" + server.Url("/slow") + "\": context canceled");
  EXPECT_EQ(resp.error().code(), ErrorCode::kCancelled);
  EXPECT_TRUE(server.WaitUntil([&] { return server.closed_by_client() == 1; }));

  // Already cancelled: nothing is sent.
  auto again = client->Do(ctx, {"GET", server.Url("/again"), {}, ""});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, ConcurrentCallsDoNotWaitForEachOther) {
  TestServer server([](const RecordedRequest& r) {
    Reply reply;
    reply.stall = r.target == "/slow";
    return reply;
  });
  auto client = Client();
  auto cancel = std::make_shared<CancelSignal>();
  Context slow_ctx = Ctx().WithCancelSignal(cancel);
  std::thread slow([&] { (void)client->Do(slow_ctx, {"GET", server.Url("/slow"), {}, ""}); });
  ASSERT_TRUE(server.WaitUntil([&] { return !server.requests().empty(); }));
  // The slow call still runs; a second one completes on another connection meanwhile.
  auto fast = client->Do(Ctx(), {"GET", server.Url("/fast"), {}, ""});
  ASSERT_TRUE(fast.ok()) << fast.error().message();
  EXPECT_EQ(server.connections(), 2);
  cancel->Cancel();
  slow.join();
}

TEST(HttpClient, TimeoutFromSettings) {
  TestServer server([](const RecordedRequest&) {
    Reply r;
    r.stall = true;
    return r;
  });
  DataSourceInstanceSettings s;
  s.json_data = R"({"timeout": 1})";
  auto opts = HttpClientOptionsFromSettings(s);
  ASSERT_TRUE(opts.ok());
  auto resp = Client(*opts)->Do(Ctx(), {"GET", server.Url("/t"), {}, ""});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(),
            "Get \"" + server.Url("/t") +
                "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_EQ(resp.error().code(), ErrorCode::kDeadlineExceeded);
  EXPECT_TRUE(server.WaitUntil([&] { return server.closed_by_client() == 1; }));
}

TEST(HttpClient, FollowsRedirectsLikeGo) {
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/old") return Respond(302, {{"Location", "/new"}}, "moved");
    if (r.target == "/loop") return Respond(301, {{"Location", "/loop"}}, "");
    return Respond(200, {}, "at " + r.method + " " + r.target + " body=" + r.body);
  });
  auto client = Client();
  auto resp = client->Do(Ctx(), {"POST", server.Url("/old"), {}, "payload"});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "at GET /new body=");  // 302 turns POST into a bodiless GET

  auto loop = client->Do(Ctx(), {"GET", server.Url("/loop"), {}, ""});
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().message(),
            "Get \"" + server.Url("/loop") + "\": stopped after 10 redirects");
}

TEST(HttpClient, ResponseLimitAndGzip) {
  // "hello" gzip-compressed.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86"
      "\xa6\x10\x36\x05\x00\x00\x00",
      25);
  TestServer server([&](const RecordedRequest& r) {
    if (r.target == "/gz") return Respond(200, {{"Content-Encoding", "gzip"}}, gz);
    return Respond(200, {}, std::string(1000, 'x'));
  });
  HttpClientOptions o;
  o.response_limit = 100;
  auto client = Client(o);
  auto big = client->Do(Ctx(), {"GET", server.Url("/big"), {}, ""});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(),
            "Get \"" + server.Url("/big") +
                "\": error: http: response body too large, response limit is set to: 100");
  EXPECT_EQ(big.error().code(), ErrorCode::kResourceExhausted);

  auto zipped = client->Do(Ctx(), {"GET", server.Url("/gz"), {}, ""});
  ASSERT_TRUE(zipped.ok()) << zipped.error().message();
  EXPECT_EQ(zipped->body, "hello");
  EXPECT_EQ(zipped->Header("Content-Encoding"), nullptr);
  EXPECT_EQ(server.requests().back().Header("Accept-Encoding"), "gzip");
}

// What a caller reading the body as it arrives sees: the body of the answer it gets, with
// the redirect's own body forgotten, and the decoded bytes of a gzip answer.
TEST(HttpClient, TheBodyWatcherSeesTheFinalBodyGrow) {
  struct Watcher : BodyWatcher {
    int restarts = 0;
    size_t grew = 0;
    std::string last;
    void Restart() override {
      ++restarts;
      last.clear();
    }
    void Grew(std::string_view body) override {
      EXPECT_GE(body.size(), last.size());
      EXPECT_EQ(body.substr(0, last.size()), last);
      last = std::string(body);
      ++grew;
    }
  };
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86"
      "\xa6\x10\x36\x05\x00\x00\x00",
      25);
  const std::string large(3 << 20, 'y');
  TestServer server([&](const RecordedRequest& r) {
    if (r.target == "/old") return Respond(302, {{"Location", "/new"}}, "moved");
    if (r.target == "/gz") return Respond(200, {{"Content-Encoding", "gzip"}}, gz);
    return Respond(200, {}, large);
  });
  auto client = Client();
  for (const char* target : {"/old", "/gz", "/new"}) {
    Watcher watcher;
    HttpRequest req{"GET", server.Url(target), {}, ""};
    req.body_watcher = &watcher;
    auto resp = client->Do(Ctx(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(watcher.last, resp->body) << target;
    EXPECT_GE(watcher.restarts, target == std::string("/old") ? 2 : 1) << target;
    if (resp->body.size() == large.size()) {
      EXPECT_GT(watcher.grew, 1u);
    }
  }
}

TEST(HttpClient, RejectsUnusableOptions) {
  HttpClientOptions bad_header;
  bad_header.headers = {{"X-Key", "line1\nline2"}};
  auto c1 = NewHttpClient(bad_header);
  ASSERT_FALSE(c1.ok());
  EXPECT_EQ(c1.error().message(), "net/http: invalid header field value for \"X-Key\"");
  EXPECT_EQ(c1.error().code(), ErrorCode::kInvalidArgument);

  HttpClientOptions bad_ca;
  bad_ca.tls = TlsOptions{};
  bad_ca.tls->ca_pem = "not a certificate";
  auto c2 = NewHttpClient(bad_ca);
  ASSERT_FALSE(c2.ok());
  EXPECT_EQ(c2.error().message(), "failed to parse TLS CA PEM certificate");
  EXPECT_EQ(c2.error().code(), ErrorCode::kInvalidArgument);

  HttpClientOptions bad_key;
  bad_key.tls = TlsOptions{};
  bad_key.tls->client_cert_pem = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----";
  bad_key.tls->client_key_pem = "secret-key-material";
  auto c3 = NewHttpClient(bad_key);
  ASSERT_FALSE(c3.ok());
  EXPECT_EQ(c3.error().message(), "tls: failed to find any PEM data in key input");
  EXPECT_EQ(c3.error().code(), ErrorCode::kInvalidArgument);
}

TEST(HttpClient, LargeBodiesReuseThePoolsBuffers) {
  // The second body is shorter: nothing of the first may be left after it.
  const std::string bodies[] = {std::string(3 << 20, 'a'), std::string(2 << 20, 'b'),
                                std::string(100, 'c')};
  std::atomic<int> next{0};
  TestServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.body = bodies[next.fetch_add(1)];
    return reply;
  });
  BufferPool pool;
  const Context ctx = Ctx().WithBuffers(&pool);
  auto client = Client();
  const char* first = nullptr;
  for (const std::string& want : bodies) {
    auto resp = client->Do(ctx, {"GET", server.Url("/"), {}, ""});
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    auto body = ShareBody(ctx, std::move(resp).value());
    EXPECT_TRUE(*body == want) << "body of " << want.size() << " bytes differs";
    if (first == nullptr) {
      first = body->data();
    } else if (want.size() >= pool.min_bytes()) {
      EXPECT_EQ(body->data(), first);
    }
  }
  EXPECT_EQ(pool.idle_count(), 1u);
}

}  // namespace
}  // namespace sdk
