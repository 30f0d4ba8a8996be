#include "sdk/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/url/escape.h"

namespace sdk::url {
namespace {

std::string JoinOrError(std::string_view base, std::initializer_list<std::string_view> elems) {
  auto r = JoinPath(base, elems);
  return r.ok() ? *r : "error: " + r.error().message();
}

TEST(JoinPath, GatewayUrlsKeepBasePathAndResolveSegments) {
  struct Case {
    std::string base;
    std::vector<std::string> elems;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://gw.example:3000/root",
       {"/api/v1", "/actions"},
       "http://gw.example:3000/root/api/v1/actions"},
      {"http://gw:8080", {"/api/v1", "/health"}, "http://gw:8080/api/v1/health"},
      {"http://gw/base/", {"/api/v1", "/health"}, "http://gw/base/api/v1/health"},
      {"http://gw", {"/api/v1", "/agents/"}, "http://gw/api/v1/agents/"},
      {"http://gw/base/", {}, "http://gw/base/"},
      {"http://gw", {}, "http://gw/"},
      {"http://gw//root//", {"//api//v1", "x"}, "http://gw/root/api/v1/x"},
      {"http://gw/root", {"/api/v1", "", "/x"}, "http://gw/root/api/v1/x"},
      {"http://gw/root", {"/api/v1", "/a/./b/../c"}, "http://gw/root/api/v1/a/c"},
      {"http://gw/root", {"/api/v1", "../../../../x"}, "http://gw/x"},
      {"http://gw/root", {"/api/v1", "/tables/id/.."}, "http://gw/root/api/v1/tables"},
      {"http://gw", {"/a b/\xc3\xbc"}, "http://gw/a%20b/%C3%BC"},
      {"http://gw/\xc3\xa4", {"x"}, "http://gw/%C3%A4/x"},
      {"http://gw", {"/a?b#c\"d"}, "http://gw/a%3Fb%23c%22d"},
      {"http://gw", {"/tables/id/a%2Fb", "%2e%2E"}, "http://gw/tables/id/a%2Fb/%2e%2E"},
      {"http://gw", {"/keep/$&+,;=:@!'()*[]"}, "http://gw/keep/$&+,;=:@!'()*[]"},
      {"http://gw/p?x=1#frag", {"/a"}, "http://gw/p/a?x=1#frag"},
      {"http://u:p@gw:1/x", {"api"}, "http://u:p@gw:1/x/api"},
      {"", {"/api/v1", "/x"}, "api/v1/x"},
      {"http://gw", {"/a%zz"}, "error: invalid URL escape \"%zz\""},
      {"%zz", {"/api/v1"}, "error: parse \"%zz\": invalid URL escape \"%zz\""},
      {"http://a b/",
       {"/api/v1"},
       "error: parse \"http://a b/\": invalid character \" \" in host name"},
  };
  for (const auto& c : cases) {
    auto r = JoinPath(c.base, c.elems);
    EXPECT_EQ(r.ok() ? *r : "error: " + r.error().message(), c.want) << c.base;
  }
}

TEST(JoinPath, BuildsTheDocumentedRequestUrl) {
  auto url = JoinPath("https://gw.example:9443/root", {"/api/v1", "/actions"});
  ASSERT_TRUE(url.ok());
  std::string full = *url + "?" + EncodeForm({{"affinityId", {"A B"}}});
  EXPECT_EQ(full, "https://gw.example:9443/root/api/v1/actions?affinityId=A+B");
}

TEST(JoinPath, EscapedIdentifiersStayOneSegment) {
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"a/b", "a%2Fb"},       {"..", "%2E%2E"},           {".", "%2E"},
      {"../..", "..%2F.."},   {"50% off", "50%25%20off"}, {"x?y#z", "x%3Fy%23z"},
      {"\xc3\xbc", "%C3%BC"},
  };
  for (const auto& [id, seg] : ids) {
    std::string path = "/tables/id/" + PathEscapeSegment(id);
    EXPECT_EQ(JoinOrError("http://gw/root", {"/api/v1", path}),
              "http://gw/root/api/v1/tables/id/" + seg)
        << id;
    auto u = ParseUrl(JoinOrError("http://gw/root", {"/api/v1", path}));
    ASSERT_TRUE(u.ok());
    // The last raw segment decodes back to the identifier.
    std::string raw = u->raw_path.substr(u->raw_path.rfind('/') + 1);
    auto back = PathUnescape(raw);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, id);
  }
  // Query-component escaping in a segment needs the dot guard as well.
  EXPECT_EQ(JoinOrError("http://gw", {"/agents/affinityId/" + EscapeDotSegment(QueryEscape(".."))}),
            "http://gw/agents/affinityId/%2E%2E");
}

TEST(ParseUrl, SplitsEveryPart) {
  auto u = ParseUrl("HTTP://user:pa%20ss@Host.example:8080/a%2Fb/c?q=1&r=2#frag");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->scheme, "http");
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pa ss");
  EXPECT_EQ(u->host, "Host.example:8080");
  EXPECT_EQ(u->Hostname(), "Host.example");
  EXPECT_EQ(u->Port(), "8080");
  EXPECT_EQ(u->path, "/a/b/c");
  EXPECT_EQ(u->raw_path, "/a%2Fb/c");
  EXPECT_EQ(u->raw_query, "q=1&r=2");
  EXPECT_EQ(u->raw_fragment, "frag");
  EXPECT_EQ(u->String(), "http://user:pa%20ss@Host.example:8080/a%2Fb/c?q=1&r=2#frag");
  EXPECT_EQ(u->Redacted(), "http://user:xxxxx@Host.example:8080/a%2Fb/c?q=1&r=2#frag");

  auto v6 = ParseUrl("http://[fe80::1%25en0]:9090/x");
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  EXPECT_EQ(v6->Hostname(), "fe80::1%en0");
  EXPECT_EQ(v6->Port(), "9090");
  EXPECT_EQ(v6->String(), "http://[fe80::1%25en0]:9090/x");
}

TEST(ParseUrl, StringRoundTrips) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h", "http://h"},
      {"http://h/", "http://h/"},
      {"http://h?x", "http://h?x"},
      {"http://h/?", "http://h/?"},
      {"http://h:/p", "http://h:/p"},
      {"file:///etc/x", "file:///etc/x"},
      {"file:/etc/x", "file:/etc/x"},
      {"mailto:x@y", "mailto:x@y"},
      {"localhost:3000", "localhost:3000"},
      {"//h/p", "//h/p"},
      {"/rel/a b", "/rel/a%20b"},
      {"a/b", "a/b"},
      {"http://h/a b#c d", "http://h/a%20b#c%20d"},
      {"http://b\xc3\xbc.example/", "http://b%C3%BC.example/"},
  };
  for (const auto& [in, want] : cases) {
    auto u = ParseUrl(in);
    ASSERT_TRUE(u.ok()) << in << ": " << u.error().message();
    EXPECT_EQ(u->String(), want) << in;
  }
  auto opaque = ParseUrl("localhost:3000");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->scheme, "localhost");
  EXPECT_EQ(opaque->opaque, "3000");
}

TEST(ParseUrl, RejectsMalformedUrlsWithGoTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%zz", "parse \"%zz\": invalid URL escape \"%zz\""},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/#%zz", "parse \"http://h/#%zz\": invalid URL escape \"%zz\""},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"http://h%zz/", "parse \"http://h%zz/\": invalid URL escape \"%zz\""},
      {"http://h%41/", "parse \"http://h%41/\": invalid URL escape \"%41\""},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://h:80a/", "parse \"http://h:80a/\": invalid port \":80a\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://h/\x01", "parse \"http://h/\\x01\": net/url: invalid control character in URL"},
      {"http://h/ \x7f", "parse \"http://h/ \\x7f\": net/url: invalid control character in URL"},
      {"http://us er@h/", "parse \"http://us er@h/\": net/url: invalid userinfo"},
      {"http://u:secret@h/%zz", "parse \"http://u:xxxxx@h/%zz\": invalid URL escape \"%zz\""},
      {"http://u:s%zz@h/", "parse \"http://u:xxxxx@h/\": invalid URL escape \"%zz\""},
  };
  for (const auto& [in, want] : cases) {
    auto u = ParseUrl(in);
    ASSERT_FALSE(u.ok()) << in;
    EXPECT_EQ(u.error().message(), want);
  }
}

TEST(CleanPath, MatchesGoPathClean) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"a//b/./c/", "a/b/c"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"abc/../../x", "../x"},
      {"/a/b/../../..", "/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(RedactUrlText, HidesOnlyThePassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://u:p@h/x", "http://u:xxxxx@h/x"},
      {"http://u:p:q@h?x@y", "http://u:xxxxx@h?x@y"},
      {"http://u@h/x", "http://u@h/x"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"not a url", "not a url"},
      // The shapes a data source URL is written in.
      {"//u:secret@h:9/x", "//u:xxxxx@h:9/x"},
      {"HTTP://u:secret@h", "HTTP://u:xxxxx@h"},
      {"HtTpS://u:secret@h:443", "HtTpS://u:xxxxx@h:443"},
      {"http://u:@h", "http://u:xxxxx@h"},
      {"http://us%3Aer:se%40cr%2Fet@h/", "http://us%3Aer:xxxxx@h/"},
      {"http://u:se@cret@h", "http://u:xxxxx@h"},
      {"http://u@h:9", "http://u@h:9"},
      {"ws://u:secret@[::1]:9", "ws://u:xxxxx@[::1]:9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactUrlText(in), want) << in;
}

}  // namespace
}  // namespace sdk::url
