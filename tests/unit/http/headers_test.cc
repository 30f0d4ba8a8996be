#include "sdk/http/headers.h"

#include <gtest/gtest.h>

#include "sdk/http/pem.h"

namespace sdk::http {
namespace {

TEST(HttpHeaders, CanonicalKeyLikeGo) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"x-grafana-user", "X-Grafana-User"}, {"AUTHORIZATION", "Authorization"},
      {"x-id-token", "X-Id-Token"},         {"host", "Host"},
      {"with space", "with space"},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(HttpHeaders, BasicAuthValue) {
  EXPECT_EQ(BasicAuthValue("user", "pass"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(BasicAuthValue("", ""), "Basic Og==");
  EXPECT_EQ(BasicAuthValue("ab", "c"), "Basic YWI6Yw==");
}

TEST(HttpHeaders, OutgoingHeaderOrderAndPrecedence) {
  struct Case {
    const char* name;
    bool basic;
    Headers custom;
    bool forward;
    Headers request;
    Headers forwarded;
    Headers want;
  } cases[] = {
      {"basic auth added",
       true,
       {},
       false,
       {{"Accept", "a"}},
       {},
       {{"Accept", "a"}, {"Authorization", "Basic dTpw"}}},
      {"basic auth never overrides the request's own",
       true,
       {},
       false,
       {{"authorization", "Bearer t"}},
       {},
       {{"authorization", "Bearer t"}}},
      {"custom headers replace, case-insensitively",
       false,
       {{"X-A", "new"}},
       false,
       {{"x-a", "old"}, {"X-B", "b"}, {"X-A", "old2"}},
       {},
       {{"X-B", "b"}, {"X-A", "new"}}},
      {"custom header replaces basic auth",
       true,
       {{"Authorization", "Custom c"}},
       false,
       {},
       {},
       {{"Authorization", "Custom c"}}},
      {"forwarded added when absent, never replacing",
       false,
       {},
       true,
       {{"AUTHORIZATION", "mine"}},
       {{"Authorization", "Bearer fwd"}, {"X-Id-Token", "id"}, {"cookie", "c=1"}},
       {{"AUTHORIZATION", "mine"}, {"X-Id-Token", "id"}, {"Cookie", "c=1"}}},
      {"forwarded values of one name all go",
       false,
       {},
       true,
       {},
       {{"X-Rule-Name", "a"}, {"X-Rule-Name", "b"}},
       {{"X-Rule-Name", "a"}, {"X-Rule-Name", "b"}}},
      {"basic auth beats forwarded Authorization",
       true,
       {},
       true,
       {},
       {{"Authorization", "Bearer fwd"}},
       {{"Authorization", "Basic dTpw"}}},
      {"forwarding off", false, {}, false, {}, {{"Authorization", "Bearer fwd"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions o;
    if (c.basic) o.basic_auth = BasicAuthOptions{"u", "p"};
    o.headers = c.custom;
    o.forward_http_headers = c.forward;
    auto got = OutgoingHeaders(o, c.request, c.forwarded);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HttpHeaders, InvalidHeadersFailWithoutShowingTheValue) {
  HttpClientOptions o;
  auto bad_value = OutgoingHeaders(o, {{"X-Secret", "top\r\nInjected: 1"}}, {});
  ASSERT_FALSE(bad_value.ok());
  EXPECT_EQ(bad_value.error().message(), "net/http: invalid header field value for \"X-Secret\"");
  auto bad_name = OutgoingHeaders(o, {{"X Bad", "v"}}, {});
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error().message(), "net/http: invalid header field name \"X Bad\"");
  o.forward_http_headers = true;
  EXPECT_FALSE(OutgoingHeaders(o, {}, {{"Cookie", "a\nb"}}).ok());
  EXPECT_TRUE(OutgoingHeaders(o, {{"X-Tab", "a\tb"}, {"X-Empty", ""}}, {}).ok());
}

TEST(HttpPem, StructuralChecks) {
  const std::string cert =
      "junk before\n-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  EXPECT_TRUE(HasPemCertificate(cert));
  EXPECT_FALSE(HasPemCertificate("not a pem"));
  EXPECT_FALSE(HasPemCertificate("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----"));
  EXPECT_FALSE(HasPemCertificate("-----BEGIN CERTIFICATE-----\nMAMCAQE=\n"));  // no end line
  EXPECT_FALSE(
      HasPemCertificate("-----BEGIN PRIVATE KEY-----\nMAMCAQE=\n-----END PRIVATE KEY-----"));
  EXPECT_TRUE(
      HasPemPrivateKey("-----BEGIN EC PRIVATE KEY-----\nMAMCAQE=\n-----END EC PRIVATE KEY-----"));
  EXPECT_FALSE(HasPemPrivateKey(cert));
}

}  // namespace
}  // namespace sdk::http
