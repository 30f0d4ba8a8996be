#include <gtest/gtest.h>

#include <string>

#include "sdk/text/ascii.h"
#include "sdk/text/cut.h"
#include "sdk/text/quote.h"
#include "sdk/text/utf8.h"

namespace sdk::text {
namespace {

// Expected texts are what Go's strconv.Quote prints for the same bytes.
TEST(GoQuote, MatchesGo) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF", R"("\xff")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},                  // overlong
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xE2\x82", R"("\xe2\x82")"},                  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.want;
}

TEST(ToValidUtf8, ReplacesEachBadByte) {
  const std::string kR = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"ascii and \xC3\xA9", "ascii and \xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + kR + "b"},
      {"\xE2\x82", kR + kR},
      {"\xED\xA0\x80", kR + kR + kR},
      {"\xF0\x9F\x98\x80\xC0", "\xF0\x9F\x98\x80" + kR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.in), c.want);
    std::string appended = "x";
    AppendValidUtf8(appended, c.in);
    EXPECT_EQ(appended, "x" + c.want);
  }
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("Host", "Hos"));
  EXPECT_FALSE(EqualsIgnoreCase("@[`{", "`{@["));          // neighbours of the letter ranges
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\xA9", "\xC3\x89"));  // é and É stay apart
  EXPECT_EQ(AsciiToLower("X-Grafana-\xC3\x89"), "x-grafana-\xC3\x89");
  EXPECT_EQ(AsciiToUpper("originnode@[`{"), "ORIGINNODE@[`{");
}

}  // namespace
}  // namespace sdk::text

namespace sdk::text {
namespace {

TEST(CutText, KeepsShortTextsAndCutsLongOnesOnASequenceBoundary) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd... (5 bytes)"},
      // The cut would split the euro sign: it goes whole.
      {"ab" + euro + "x", 4, "ab... (6 bytes)"},
      {"abc" + euro, 3, "abc... (6 bytes)"},
      {euro + euro, 4, euro + "... (6 bytes)"},
      // Continuation bytes with no lead: not UTF-8, cut where the bound falls.
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80... (6 bytes)"},
      {std::string(70000, 'x'), kMaxShownBytes, std::string(65536, 'x') + "... (70000 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutText(c.in, c.max), c.want) << c.in;
}

}  // namespace
}  // namespace sdk::text
