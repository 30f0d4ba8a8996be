#include "sdk/url/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sdk::url {
namespace {

struct EscapeCase {
  std::string in;
  std::string path;   // PathEscape
  std::string query;  // QueryEscape
};

TEST(Escape, PathAndQueryEscapingFollowGoRules) {
  const std::vector<EscapeCase> cases = {
      {"abcXYZ019", "abcXYZ019", "abcXYZ019"},
      {"-_.~", "-_.~", "-_.~"},
      {"A B", "A%20B", "A+B"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"50%", "50%25", "50%25"},
      {"a+b", "a+b", "a%2Bb"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {";,?#", "%3B%2C%3F%23", "%3B%2C%3F%23"},
      {"!'()*", "%21%27%28%29%2A", "%21%27%28%29%2A"},
      {"\xc3\xbc\xe4\xb8\xad", "%C3%BC%E4%B8%AD", "%C3%BC%E4%B8%AD"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
      {"..", "..", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

TEST(Escape, SegmentEscapingNeutralisesDotSegmentsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".", "%2E"},       {"..", "%2E%2E"}, {"...", "..."},   {"a..", "a.."},
      {"../x", "..%2Fx"}, {"a/b", "a%2Fb"}, {"A B", "A%20B"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PathEscapeSegment(in), want) << in;
  EXPECT_EQ(EscapeDotSegment(QueryEscape("..")), "%2E%2E");
  EXPECT_EQ(EscapeDotSegment(QueryEscape("a b")), "a+b");
}

TEST(Escape, UnescapeDecodesOnceAndReportsBadSequences) {
  struct Case {
    std::string in;
    std::string query;  // QueryUnescape result, or the error text
    std::string path;   // PathUnescape result, or the error text
  };
  const std::vector<Case> cases = {
      {"A+B", "A B", "A+B"},
      {"%41%2b%2F", "A+/", "A+/"},
      {"%e4%b8%AD", "\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"%2541", "%41", "%41"},
      {"%zz", "invalid URL escape \"%zz\"", "invalid URL escape \"%zz\""},
      {"ab%4", "invalid URL escape \"%4\"", "invalid URL escape \"%4\""},
      {"ab%", "invalid URL escape \"%\"", "invalid URL escape \"%\""},
      {"%4g%zz", "invalid URL escape \"%4g\"", "invalid URL escape \"%4g\""},
  };
  for (const auto& c : cases) {
    auto q = QueryUnescape(c.in);
    EXPECT_EQ(q.ok() ? *q : q.error().message(), c.query) << c.in;
    auto p = PathUnescape(c.in);
    EXPECT_EQ(p.ok() ? *p : p.error().message(), c.path) << c.in;
  }
}

TEST(Escape, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::vector<std::string> inputs = {all, "", " + %2F ", "\xc3\xa4/..", "a&b=c;d"};
  for (const auto& s : inputs) {
    auto q = QueryUnescape(QueryEscape(s));
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, s);
    auto p = PathUnescape(PathEscape(s));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, s);
    EXPECT_EQ(PathEscape(s).find('/'), std::string::npos);
  }
}

TEST(EncodeForm, SortsKeysByBytesAndKeepsValueOrder) {
  struct Case {
    Values values;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"affinityId", {"A B"}}}, "affinityId=A+B"},
      {{{"contextVariable", {"b", "a"}}, {"affinityId", {"x y"}}},
       "affinityId=x+y&contextVariable=b&contextVariable=a"},
      {{{"k", {}}}, ""},
      {{{"k", {""}}, {"j", {"", "1"}}}, "j=&j=1&k="},
      {{{"a b", {"&=+%"}}}, "a+b=%26%3D%2B%25"},
      {{{"\xc3\xa9", {"1"}}, {"a", {"2"}}, {"B", {"3"}}}, "B=3&a=2&%C3%A9=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeForm(c.values), c.want);
}

TEST(ParseQuery, SplitsPairsAndDecodesComponents) {
  struct Case {
    std::string raw;
    Values want;  // what both parsers keep
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a=1&b=2&a=3", {{"a", {"1", "3"}}, {"b", {"2"}}}, ""},
      {"x&y=", {{"x", {""}}, {"y", {""}}}, ""},
      {"&&q=A+B%2B&", {{"q", {"A B+"}}}, ""},
      {"=v", {{"", {"v"}}}, ""},
      {"a=%zz&b=2", {{"b", {"2"}}}, "invalid URL escape \"%zz\""},
      {"a=1;c=3&b=2", {{"b", {"2"}}}, "invalid semicolon separator in query"},
  };
  for (const auto& c : cases) {
    auto strict = ParseQuery(c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(strict.ok()) << c.raw;
      EXPECT_EQ(*strict, c.want) << c.raw;
    } else {
      ASSERT_FALSE(strict.ok()) << c.raw;
      EXPECT_EQ(strict.error().message(), c.error);
    }
    EXPECT_EQ(ParseQueryLenient(c.raw), c.want) << c.raw;
  }
}

TEST(ParseQuery, InvertsEncodeForm) {
  Values v = {{"contextVariable", {"a b", "", "x&y=z"}}, {"affinityId", {"%2F/\xc3\xbc"}}};
  auto back = ParseQuery(EncodeForm(v));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, v);
}

}  // namespace
}  // namespace sdk::url
