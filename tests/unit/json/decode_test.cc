#include "sdk/json/decode.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sdk::json {
namespace {

struct Inner {
  static constexpr std::string_view kJsonName = "Inner";
  std::string Name;
  int64_t N = 0;
};

Status DecodeJson(const Value& v, Inner& r) {
  return DecodeObject(v, "Inner", {{"name", &r.Name}, {"n", &r.N}});
}

struct Rec {
  std::string Text;
  bool Flag = false;
  int64_t Count = 0;
  int32_t Small = 0;
  uint64_t Unsigned = 0;
  int64_t Word = 0;
  double Ratio = 0;
  Value Any;
  std::optional<std::string> Opt;
  std::optional<int64_t> OptWord;
  std::optional<std::vector<std::string>> List;
  std::optional<std::vector<Inner>> Items;
  Inner Nested;
  std::optional<Inner> OptNested;
  std::optional<std::map<std::string, int64_t>> Map;
  std::optional<std::map<int64_t, std::string>> IntMap;
  std::optional<std::vector<std::string>> Raw;
  std::vector<RawMessage> RawItems;
  std::string Ab;
  std::string AB;
  std::string Status_;
  std::string Kind;
  std::string Custom;
};

Status DecodeJson(const Value& v, Rec& r) {
  return DecodeObject(v, "Rec",
                      {
                          {"text", &r.Text},
                          {"flag", &r.Flag},
                          {"count", &r.Count},
                          {"small", &r.Small},
                          {"unsigned", &r.Unsigned},
                          {"word", &r.Word, DecodeInt},
                          {"ratio", &r.Ratio},
                          {"any", &r.Any},
                          {"opt", &r.Opt},
                          {"optWord", &r.OptWord, DecodeOptionalInt},
                          {"list", &r.List},
                          {"items", &r.Items},
                          {"nested", &r.Nested},
                          {"optNested", &r.OptNested},
                          {"map", &r.Map},
                          {"intMap", &r.IntMap},
                          {"raw", &r.Raw, DecodeRawList},
                          {"rawItems", &r.RawItems},
                          {"ab", &r.Ab},
                          {"AB", &r.AB},
                          {"status", &r.Status_},
                          {"kind", &r.Kind},
                          {"custom",
                           [&r](const Value& v) -> Status {
                             if (!v.is_number()) return Error("custom wants a number");
                             r.Custom = "n=" + v.number_text();
                             return Ok();
                           }},
                      });
}

// A canonical rendering of the fields that differ from a fresh record.
std::string Dump(const Rec& r) {
  std::string out;
  auto add = [&out](std::string_view k, const std::string& v) {
    out.append(out.empty() ? "" : " ").append(k).append("=").append(v);
  };
  auto list = [](const std::vector<std::string>& l) {
    std::string s = "[";
    for (size_t i = 0; i < l.size(); ++i) s += (i ? "," : "") + l[i];
    return s + "]";
  };
  auto inner = [](const Inner& i) { return "{" + i.Name + "," + std::to_string(i.N) + "}"; };
  if (!r.Text.empty()) add("text", r.Text);
  if (r.Flag) add("flag", "true");
  if (r.Count) add("count", std::to_string(r.Count));
  if (r.Small) add("small", std::to_string(r.Small));
  if (r.Unsigned) add("unsigned", std::to_string(r.Unsigned));
  if (r.Word) add("word", std::to_string(r.Word));
  if (r.Ratio != 0) add("ratio", ToCompactJson(Value::Number(r.Ratio)));
  if (!r.Any.is_null()) add("any", ToCompactJson(r.Any));
  if (r.Opt) add("opt", "'" + *r.Opt + "'");
  if (r.OptWord) add("optWord", std::to_string(*r.OptWord));
  if (r.List) add("list", list(*r.List));
  if (r.Items) {
    std::vector<std::string> items;
    for (const auto& i : *r.Items) items.push_back(inner(i));
    add("items", list(items));
  }
  if (!r.Nested.Name.empty() || r.Nested.N) add("nested", inner(r.Nested));
  if (r.OptNested) add("optNested", inner(*r.OptNested));
  if (r.Map) {
    std::vector<std::string> items;
    for (const auto& [k, v] : *r.Map) items.push_back(k + ":" + std::to_string(v));
    add("map", list(items));
  }
  if (r.IntMap) {
    std::vector<std::string> items;
    for (const auto& [k, v] : *r.IntMap) items.push_back(std::to_string(k) + ":" + v);
    add("intMap", list(items));
  }
  if (r.Raw) add("raw", list(*r.Raw));
  if (!r.RawItems.empty()) {
    std::vector<std::string> items;
    for (const auto& i : r.RawItems) items.push_back(i.text);
    add("rawItems", list(items));
  }
  if (!r.Ab.empty()) add("ab", r.Ab);
  if (!r.AB.empty()) add("AB", r.AB);
  if (!r.Status_.empty()) add("status", r.Status_);
  if (!r.Kind.empty()) add("kind", r.Kind);
  if (!r.Custom.empty()) add("custom", r.Custom);
  return out;
}

struct DecodeCase {
  std::string name;
  std::string json;
  std::string want;  // Dump of the record, or the error text
  bool ok = true;
  ErrorCode code = ErrorCode::kInvalidArgument;  // of the error
};

class DecodeRecord : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRecord, Decodes) {
  const auto& c = GetParam();
  Rec r;
  Status s = DecodeDocument(c.json, r);
  if (c.ok) {
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(Dump(r), c.want);
  } else {
    ASSERT_FALSE(s.ok()) << Dump(r);
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_EQ(s.error().code(), c.code) << ErrorCodeName(s.error().code());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matching, DecodeRecord,
    testing::Values(
        DecodeCase{"NullDocumentIsEmptyRecord", " null ", ""}, DecodeCase{"EmptyObject", "{}", ""},
        DecodeCase{"UnknownMembersIgnored", R"({"zzz":{"x":[1,"a",{}]},"text":"a"})", "text=a"},
        DecodeCase{"CaseInsensitiveMatch", R"({"TEXT":"a","Flag":true,"COUNT":3})",
                   "text=a flag=true count=3"},
        DecodeCase{"ExactKeyWins", R"({"AB":"x"})", "AB=x"},
        DecodeCase{"FoldGoesToFirstField", R"({"Ab":"x","aB":"y"})", "ab=y"},
        DecodeCase{"ExactLowerKey", R"({"ab":"x"})", "ab=x"},
        DecodeCase{"LongSAndKelvinSignFold", "{\"\xC5\xBFTATUS\":\"s\",\"\xE2\x84\xAAind\":\"k\"}",
                   "status=s kind=k"},
        DecodeCase{"OtherNonAsciiDoesNotFold", "{\"st\xC3\xA4tus\":\"s\"}", ""},
        DecodeCase{"LaterDuplicateWins", R"({"count":1,"count":2,"text":"a","TEXT":"b"})",
                   "text=b count=2"},
        DecodeCase{"NullLeavesScalarsAsTheyWere", R"({"text":"x","text":null,"count":null})",
                   "text=x"},
        DecodeCase{"NullEmptiesListsAndOptions",
                   R"({"list":["a"],"list":null,"opt":"x","opt":null})", ""},
        DecodeCase{"AllNull",
                   R"({"text":null,"flag":null,"count":null,"ratio":null,"any":null,"opt":null,)"
                   R"("list":null,"items":null,"nested":null,"optNested":null,"map":null,)"
                   R"("intMap":null,"raw":null,"rawItems":null})",
                   ""},
        DecodeCase{"PresentEmptyValues", R"({"list":[],"opt":"","map":{},"optNested":{}})",
                   "opt='' list=[] optNested={,0} map=[]"},
        DecodeCase{"RecordsMergeAcrossDuplicates", R"({"nested":{"name":"a"},"nested":{"n":2}})",
                   "nested={a,2}"},
        DecodeCase{"MapsMergeAcrossDuplicates", R"({"map":{"a":1,"b":1},"map":{"b":2,"a":null}})",
                   "map=[a:0,b:2]"},
        DecodeCase{"ListsReplace", R"({"items":[{"name":"a","n":1}],"items":[{"n":2}]})",
                   "items=[{,2}]"},
        DecodeCase{"NullListEntriesAreEmpty", R"({"list":[null,"a"]})", "list=[,a]"},
        DecodeCase{"IntegerKeys", R"({"intMap":{"+5":"a","-3":"b","007":"c","-0":"d"}})",
                   "intMap=[-3:b,0:d,5:a,7:c]"},
        DecodeCase{"Integers",
                   R"({"count":-9223372036854775808,"small":-2147483648,)"
                   R"("unsigned":18446744073709551615,"word":-0,"optWord":0})",
                   "count=-9223372036854775808 small=-2147483648 unsigned=18446744073709551615 "
                   "optWord=0"},
        DecodeCase{"Doubles", R"({"ratio":2.50})", "ratio=2.5"},
        DecodeCase{"DoubleFromExponent", R"({"ratio":-1E-2})", "ratio=-0.01"},
        DecodeCase{"AnyKeepsWhatWasRead", R"({"any":{"b":[true,null,"x<"],"a":2.50}})",
                   R"(any={"b":[true,null,"x\u003c"],"a":2.50})"},
        DecodeCase{"AnyBigInteger", R"({"any":123456789012345678901234567890})",
                   "any=123456789012345678901234567890"},
        DecodeCase{"RawEntries",
                   "{\"raw\":[ {\"type\" : \"agent\",\n \"id\":\"x<y\"} , \"a\\u0041\", 1.50, "
                   "null, [ 1 , 2 ], true ]}",
                   R"(raw=[{"type":"agent","id":"x\u003cy"},"a\u0041",1.50,null,[1,2],true])"},
        DecodeCase{"RawItemsByType", R"({"rawItems":[ {"a" : 1} , null ]})",
                   R"(rawItems=[{"a":1},null])"},
        DecodeCase{"CustomDecoder", R"({"custom":1.50})", "custom=n=1.50"},
        DecodeCase{"CaseInsensitiveInNested", R"({"NESTED":{"NAME":"a","N":1}})", "nested={a,1}"},
        DecodeCase{"InvalidUtf8Replaced", "{\"text\":\"a\xff\"}", "text=a\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Errors, DecodeRecord,
    testing::Values(
        DecodeCase{"StringForBool", R"({"flag":"true"})",
                   "json: cannot unmarshal string into Go struct field Rec.flag of type bool",
                   false},
        DecodeCase{"FoldedMemberNamesDeclaredKey", R"({"FLAG":1})",
                   "json: cannot unmarshal number into Go struct field Rec.flag of type bool",
                   false},
        DecodeCase{"NumberForString", R"({"text":1})",
                   "json: cannot unmarshal number into Go struct field Rec.text of type string",
                   false},
        DecodeCase{"Fraction", R"({"count":1.5})",
                   "json: cannot unmarshal number 1.5 into Go struct field Rec.count of type int64",
                   false},
        DecodeCase{"FractionZero", R"({"count":1.0})",
                   "json: cannot unmarshal number 1.0 into Go struct field Rec.count of type int64",
                   false},
        DecodeCase{"Exponent", R"({"count":1e2})",
                   "json: cannot unmarshal number 1e2 into Go struct field Rec.count of type int64",
                   false},
        DecodeCase{"Int64Overflow", R"({"count":9223372036854775808})",
                   "json: cannot unmarshal number 9223372036854775808 into Go struct field "
                   "Rec.count of type int64",
                   false},
        DecodeCase{"Int32Overflow", R"({"small":2147483648})",
                   "json: cannot unmarshal number 2147483648 into Go struct field Rec.small of "
                   "type int32",
                   false},
        DecodeCase{"NegativeUnsigned", R"({"unsigned":-1})",
                   "json: cannot unmarshal number -1 into Go struct field Rec.unsigned of type "
                   "uint64",
                   false},
        DecodeCase{"PlatformInt", R"({"word":2.5})",
                   "json: cannot unmarshal number 2.5 into Go struct field Rec.word of type int",
                   false},
        DecodeCase{"OptionalPlatformInt", R"({"optWord":"1"})",
                   "json: cannot unmarshal string into Go struct field Rec.optWord of type int",
                   false},
        DecodeCase{"StringForDouble", R"({"ratio":"1"})",
                   "json: cannot unmarshal string into Go struct field Rec.ratio of type float64",
                   false},
        DecodeCase{"DoubleOutOfRange", R"({"ratio":1e400})",
                   "json: cannot unmarshal number 1e400 into Go struct field Rec.ratio of type "
                   "float64",
                   false},
        DecodeCase{"AnyOutOfRange", R"({"any":{"a":[-1e999]}})",
                   "json: cannot unmarshal number -1e999 into Go struct field Rec.any of type "
                   "float64",
                   false},
        DecodeCase{"ObjectForList", R"({"list":{}})",
                   "json: cannot unmarshal object into Go struct field Rec.list of type []string",
                   false},
        DecodeCase{"StringForRecordList", R"({"items":"x"})",
                   "json: cannot unmarshal string into Go struct field Rec.items of type []Inner",
                   false},
        DecodeCase{"WrongKindInListEntry", R"({"list":["a",1]})",
                   "json: cannot unmarshal number into Go struct field Rec.list of type string",
                   false},
        DecodeCase{"ArrayForMap", R"({"map":[]})",
                   "json: cannot unmarshal array into Go struct field Rec.map of type "
                   "map[string]int64",
                   false},
        DecodeCase{"ArrayForRecord", R"({"nested":[]})",
                   "json: cannot unmarshal array into Go struct field Rec.nested of type Inner",
                   false},
        DecodeCase{"NestedPath", R"({"nested":{"n":"x"}})",
                   "json: cannot unmarshal string into Go struct field Inner.nested.n of type "
                   "int64",
                   false},
        DecodeCase{"NestedPathThroughList", R"({"items":[{"n":1},{"n":true}]})",
                   "json: cannot unmarshal bool into Go struct field Inner.items.n of type int64",
                   false},
        DecodeCase{"NonIntegerKey", R"({"intMap":{"1":"a","x":"b"}})",
                   "json: cannot unmarshal number x into Go struct field Rec.intMap of type int64",
                   false},
        DecodeCase{"IntegerKeyOverflow", R"({"intMap":{"9223372036854775808":"a"}})",
                   "json: cannot unmarshal number 9223372036854775808 into Go struct field "
                   "Rec.intMap of type int64",
                   false},
        DecodeCase{"FirstErrorInDocumentOrder", R"({"flag":"x","count":"y"})",
                   "json: cannot unmarshal string into Go struct field Rec.flag of type bool",
                   false},
        DecodeCase{"ErrorEvenWhenLaterDuplicateIsValid", R"({"flag":"x","flag":true})",
                   "json: cannot unmarshal string into Go struct field Rec.flag of type bool",
                   false},
        DecodeCase{"RawNotAList", R"({"raw":{}})",
                   "json: cannot unmarshal object into Go struct field Rec.raw of type "
                   "[]json.RawMessage",
                   false},
        DecodeCase{"CustomErrorPassesUnchanged", R"({"custom":"x"})", "custom wants a number",
                   false, ErrorCode::kUnknown},
        DecodeCase{"TopLevelArray", "[1]", "json: cannot unmarshal array into Go value of type Rec",
                   false},
        DecodeCase{"TopLevelString", R"("x")",
                   "json: cannot unmarshal string into Go value of type Rec", false},
        DecodeCase{"EmptyBody", "", "unexpected end of JSON input", false}),
    [](const auto& info) { return info.param.name; });

class BadIntegerKey : public testing::TestWithParam<std::string> {};

TEST_P(BadIntegerKey, Fails) {
  std::map<int64_t, int64_t> m;
  Result<Value> v = Parse("{\"" + GetParam() + "\":1}");
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(Decode(*v, m).ok());
}

INSTANTIATE_TEST_SUITE_P(Json, BadIntegerKey,
                         testing::Values("", "+", "-", "+-1", "-+1", " 1", "1 ", "1.0", "1e2",
                                         "0x1", "++1", "1_000"));

struct Outer {
  Rec Inside;
};

Status DecodeJson(const Value& v, Outer& o) {
  return DecodeObject(v, "Outer", {{"in", &o.Inside}});
}

// Each record on the way up puts its key in front; the innermost one names the error.
TEST(Decode, PathThroughThreeRecords) {
  Outer o;
  Status s = DecodeDocument(R"({"in":{"nested":{"n":"x"}}})", o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "json: cannot unmarshal string into Go struct field Inner.in.nested.n of type int64");
  s = DecodeDocument(R"({"in":{"flag":1}})", o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "json: cannot unmarshal number into Go struct field Rec.in.flag of type bool");
}

TEST(Decode, SyntaxErrorInIgnoredMemberFails) {
  Rec r;
  EXPECT_FALSE(DecodeDocument(R"({"zzz":[1,],"text":"a"})", r).ok());
}

TEST(Decode, DecodeDocumentWithCallback) {
  std::string a;
  std::string b;
  auto decode = [&](const Value& v) { return DecodeObject(v, {{"a", &a}, {"b", &b}}); };
  ASSERT_TRUE(DecodeDocumentWith(R"({"A":"1","b":"2"})", decode).ok());
  EXPECT_EQ(a, "1");
  EXPECT_EQ(b, "2");
  // Without a record name the path starts with a dot, as for an anonymous Go struct.
  Status s = DecodeDocumentWith(R"({"a":true})", decode);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "json: cannot unmarshal bool into Go struct field .a of type string");
}

TEST(Decode, TopLevelContainers) {
  std::optional<std::vector<Inner>> list;
  ASSERT_TRUE(DecodeDocument(R"([{"name":"x"},null])", list).ok());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "x");
  ASSERT_TRUE(DecodeDocument("null", list).ok());
  EXPECT_FALSE(list.has_value());

  std::map<std::string, Value> any;
  ASSERT_TRUE(DecodeDocument(R"({"a":[1],"b":{"c":null}})", any).ok());
  EXPECT_EQ(ToCompactJson(any["a"]), "[1]");
  EXPECT_EQ(ToCompactJson(any["b"]), R"({"c":null})");
  Status s = DecodeDocument("[1]", any);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "json: cannot unmarshal array into Go value of type map[string]interface {}");
}

TEST(Decode, ValuesBuiltInCodeDecodeLikeParsedOnes) {
  int64_t n = 0;
  ASSERT_TRUE(DecodeInt64(Value::Number(42), n).ok());
  EXPECT_EQ(n, 42);
  Status s = DecodeInt64(Value::Number(2.5), n);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "json: cannot unmarshal number 2.5 into Go value of type int64");
}

}  // namespace
}  // namespace sdk::json
