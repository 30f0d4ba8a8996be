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

// Inputs that fail without real key material; tls_test.cc checks real certificates and keys.
TEST(HttpPem, RejectsWhatCannotWork) {
  // Framed and base64-clean, and its DER starts like a certificate, yet is none.
  const std::string fake_cert =
      "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
  const std::string fake_key =
      "-----BEGIN EC PRIVATE KEY-----\nMAMCAQE=\n-----END EC PRIVATE KEY-----\n";
  const std::string ca_error = "failed to parse TLS CA PEM certificate";
  struct Case {
    const char* name;
    Status status;
    std::string want;
  } cases[] = {
      {"CA: no PEM at all", CheckCaCertificates("not a pem"), ca_error},
      {"CA: bad base64",
       CheckCaCertificates("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----"),
       ca_error},
      {"CA: no end line", CheckCaCertificates("-----BEGIN CERTIFICATE-----\nMAMCAQE=\n"), ca_error},
      {"CA: not a certificate inside", CheckCaCertificates("junk\n" + fake_cert), ca_error},
      {"CA: a key block only", CheckCaCertificates(fake_key), ca_error},
      {"pair: no certificate block", CheckKeyPair(fake_key, fake_key),
       "tls: failed to find any PEM data in certificate input"},
      {"pair: no key block", CheckKeyPair(fake_cert, "secret-key-material"),
       "tls: failed to find any PEM data in key input"},
      {"pair: a certificate where the key goes", CheckKeyPair(fake_cert, fake_cert),
       "tls: failed to find any PEM data in key input"},
      {"pair: certificate does not parse", CheckKeyPair(fake_cert, fake_key),
       "x509: malformed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error().message(), c.want);
    EXPECT_EQ(c.status.error().code(), ErrorCode::kInvalidArgument);
  }
}

}  // namespace
}  // namespace sdk::http
