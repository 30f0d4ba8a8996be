#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sdk/http/http_settings.h"

namespace sdk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

DataSourceInstanceSettings WithJson(std::string json) {
  DataSourceInstanceSettings s;
  s.json_data = std::move(json);
  return s;
}

TEST(HttpSettings, DefaultsMatchGoSdk) {
  for (const char* json : {"", "{}", "null"}) {
    SCOPED_TRACE(json);
    auto o = HttpClientOptionsFromSettings(WithJson(json));
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->timeout, seconds(30));
    EXPECT_EQ(o->dial_timeout, seconds(10));
    EXPECT_EQ(o->keep_alive, seconds(30));
    EXPECT_EQ(o->tls_handshake_timeout, seconds(10));
    EXPECT_EQ(o->expect_continue_timeout, seconds(1));
    EXPECT_EQ(o->max_conns_per_host, 0);
    EXPECT_EQ(o->max_idle_conns, 100);
    EXPECT_EQ(o->max_idle_conns_per_host, 100);
    EXPECT_EQ(o->idle_conn_timeout, seconds(90));
    EXPECT_FALSE(o->basic_auth.has_value());
    EXPECT_FALSE(o->tls.has_value());
    EXPECT_TRUE(o->headers.empty());
    EXPECT_FALSE(o->forward_http_headers);
  }
}

TEST(HttpSettings, TimeoutIsWholeSecondsAndWrongTypesMeanNoLimit) {
  struct Case {
    const char* json;
    milliseconds want;
  } cases[] = {
      {R"({"timeout": 5})", seconds(5)},
      {R"({"timeout": 2.9})", seconds(2)},  // Go's time.Duration(float) truncates
      {R"({"timeout": 0})", milliseconds(0)},
      {R"({"timeout": -3})", milliseconds(0)},
      {R"({"timeout": "30"})", milliseconds(0)},
      {R"({"timeout": null})", milliseconds(0)},
      {R"({"timeout": true})", milliseconds(0)},
      {R"({"timeout": 1e300})", seconds(1'000'000'000)},
      {R"({"timeout": 4, "timeout": 7})", seconds(7)},  // later member wins
      {R"({"Timeout": 4})", seconds(30)},               // keys are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto o = HttpClientOptionsFromSettings(WithJson(c.json));
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->timeout, c.want);
  }
}

TEST(HttpSettings, OtherTimeoutKeys) {
  auto o = HttpClientOptionsFromSettings(WithJson(
      R"({"dialTimeout": 3, "httpKeepAlive": 4, "keepAlive": 99, "httpTLSHandshakeTimeout": 5,
          "httpExpectContinueTimeout": 6, "httpMaxConnsPerHost": 7, "httpMaxIdleConns": 8,
          "httpMaxIdleConnsPerHost": 9, "httpIdleConnTimeout": "x"})"));
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->dial_timeout, seconds(3));
  EXPECT_EQ(o->keep_alive, seconds(4));
  EXPECT_EQ(o->tls_handshake_timeout, seconds(5));
  EXPECT_EQ(o->expect_continue_timeout, seconds(6));
  EXPECT_EQ(o->max_conns_per_host, 7);
  EXPECT_EQ(o->max_idle_conns, 8);
  EXPECT_EQ(o->max_idle_conns_per_host, 9);
  EXPECT_EQ(o->idle_conn_timeout, milliseconds(0));
}

TEST(HttpSettings, JsonThatIsNotAnObjectFails) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"[1]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"\"x\"", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"3", "json: cannot unmarshal number into Go value of type map[string]interface {}"},
      {"true", "json: cannot unmarshal bool into Go value of type map[string]interface {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto o = HttpClientOptionsFromSettings(WithJson(c.json));
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().message(), c.want);
  }
  EXPECT_FALSE(HttpClientOptionsFromSettings(WithJson("{")).ok());
}

TEST(HttpSettings, BasicAuthPrecedence) {
  struct Case {
    const char* name;
    bool enabled;
    const char* basic_user;
    const char* user;
    const char* json;
    bool want_auth;
    const char* want_user;
    const char* want_password;
  } cases[] = {
      {"enabled flag wins", true, "bu", "u", R"({"basicAuth": true, "basicAuthUser": "ju"})", true,
       "bu", "bpw"},
      {"user when flag off", false, "bu", "u", "{}", true, "u", "pw"},
      {"user beats json basicAuth", false, "", "u", R"({"basicAuth": true, "basicAuthUser": "ju"})",
       true, "u", "pw"},
      {"json basicAuth last", false, "", "", R"({"basicAuth": true, "basicAuthUser": "ju"})", true,
       "ju", "bpw"},
      {"json basicAuth of wrong type", false, "", "", R"({"basicAuth": "true"})", false, "", ""},
      {"enabled with empty user", true, "", "", "{}", true, "", "bpw"},
      {"nothing", false, "bu", "", "{}", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataSourceInstanceSettings s = WithJson(c.json);
    s.basic_auth_enabled = c.enabled;
    s.basic_auth_user = c.basic_user;
    s.user = c.user;
    s.decrypted_secure_json_data = {{"basicAuthPassword", "bpw"}, {"password", "pw"}};
    auto o = HttpClientOptionsFromSettings(s);
    ASSERT_TRUE(o.ok()) << o.error().message();
    ASSERT_EQ(o->basic_auth.has_value(), c.want_auth);
    if (c.want_auth) {
      EXPECT_EQ(o->basic_auth->user, c.want_user);
      EXPECT_EQ(o->basic_auth->password, c.want_password);
    }
  }
}

TEST(HttpSettings, CustomHeadersStopAtFirstMissingName) {
  struct Case {
    const char* name;
    const char* json;
    std::map<std::string, std::string> secure;
    Headers want;
  } cases[] = {
      {"in order",
       R"({"httpHeaderName1": "x-one", "httpHeaderName2": "X-Two"})",
       {{"httpHeaderValue1", "1"}, {"httpHeaderValue2", "2"}},
       {{"X-One", "1"}, {"X-Two", "2"}}},
      {"gap stops the scan",
       R"({"httpHeaderName1": "A", "httpHeaderName3": "C"})",
       {{"httpHeaderValue1", "1"}, {"httpHeaderValue3", "3"}},
       {{"A", "1"}}},
      {"name without value is skipped, scan goes on",
       R"({"httpHeaderName1": "A", "httpHeaderName2": "B"})",
       {{"httpHeaderValue2", "2"}},
       {{"B", "2"}}},
      {"name of wrong type is skipped, scan goes on",
       R"({"httpHeaderName1": 5, "httpHeaderName2": "B"})",
       {{"httpHeaderValue1", "1"}, {"httpHeaderValue2", "2"}},
       {{"B", "2"}}},
      {"same name twice keeps both",
       R"({"httpHeaderName1": "X-A", "httpHeaderName2": "x-a"})",
       {{"httpHeaderValue1", "1"}, {"httpHeaderValue2", "2"}},
       {{"X-A", "1"}, {"X-A", "2"}}},
      {"value without name is ignored", "{}", {{"httpHeaderValue1", "1"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataSourceInstanceSettings s = WithJson(c.json);
    s.decrypted_secure_json_data = c.secure;
    auto o = HttpClientOptionsFromSettings(s);
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->headers, c.want);
  }
}

TEST(HttpSettings, TlsOptions) {
  const std::map<std::string, std::string> secure = {
      {"tlsCACert", "CA"}, {"tlsClientCert", "CERT"}, {"tlsClientKey", "KEY"}};
  struct Case {
    const char* json;
    bool want_tls;
    bool skip;
    const char* ca;
    const char* cert;
    const char* server_name;
  } cases[] = {
      {R"({"serverName": "gw"})", false, false, "", "", ""},
      {R"({"tlsSkipVerify": true, "serverName": "gw"})", true, true, "", "", ""},
      {R"({"tlsAuthWithCACert": true, "serverName": "gw"})", true, false, "CA", "CERT", "gw"},
      {R"({"tlsAuth": true, "tlsSkipVerify": true})", true, true, "CA", "CERT", ""},
      {R"({"tlsAuth": "yes", "tlsSkipVerify": 1})", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    DataSourceInstanceSettings s = WithJson(c.json);
    s.decrypted_secure_json_data = secure;
    auto o = HttpClientOptionsFromSettings(s);
    ASSERT_TRUE(o.ok()) << o.error().message();
    ASSERT_EQ(o->tls.has_value(), c.want_tls);
    if (!c.want_tls) continue;
    EXPECT_EQ(o->tls->insecure_skip_verify, c.skip);
    EXPECT_EQ(o->tls->ca_pem, c.ca);
    EXPECT_EQ(o->tls->client_cert_pem, c.cert);
    EXPECT_EQ(o->tls->server_name, c.server_name);
  }
}

}  // namespace
}  // namespace sdk
