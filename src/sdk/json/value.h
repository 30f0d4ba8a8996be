// A parsed JSON value. Objects keep their members in document order, duplicates included,
// so that record decoding can apply "later member wins" and case-insensitive matching.
// Numbers keep their literal text next to the double, so that integer fields can be
// decoded strictly and raw values re-emitted exactly. Strings that were written with
// escapes keep their escaped token too, for the same reason.
//
// Values are immutable after parsing and safe to read from several threads; copies share
// their children.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/json/writer.h"

namespace sdk::json {

// Deepest nesting of arrays and objects that Parse accepts. Everything that walks a value
// (writing, decoding, destruction) recurses, so hostile input must not nest without bound.
inline constexpr int kMaxDepth = 512;

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value Bool(bool b);
  // `text` is the number's JSON literal; empty means "write the double".
  static Value Number(double d, std::string text = {});
  static Value String(std::string s);
  // A string as read from a document: `token` is its JSON token, quotes and escapes
  // included, used when the value is re-emitted as raw text.
  static Value EscapedString(std::string s, std::string token);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_bool() const { return kind_ == Kind::kBool; }

  bool as_bool() const { return bool_; }
  // A literal beyond the double range reads as an infinity here; decoding rejects it.
  double as_double() const { return number_; }
  // The number's literal text as it stood in the document.
  const std::string& number_text() const { return text_; }
  const std::string& as_string() const { return text_; }
  const std::vector<Value>& as_array() const;
  // Members in document order, duplicates included.
  const std::vector<Member>& as_object() const;

  // The last member named exactly `key` (the one that wins), or null when absent.
  const Value* Find(std::string_view key) const;

 private:
  friend std::string ToCompactJson(const Value& v);
  struct Children;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string text_;  // string content or number literal
  // Items or members of a container; the escaped token of a string that had escapes.
  std::shared_ptr<const Children> children_;
};

// Parses one JSON document: exactly one value with only white space around it. Text bytes
// that are not valid UTF-8 are replaced by U+FFFD, as are escaped lone surrogates. Nesting
// deeper than kMaxDepth fails. Numbers of any size parse (they keep their literal text).
Result<Value> Parse(std::string_view text);

// Writes a generic value as JSON: object members sorted by key with the later of duplicate
// keys winning (the form a map of any values takes), numbers in shortest form.
void Write(JsonWriter& w, const Value& v);

// The value as compact JSON text the way it stood in the document: numbers by their
// literal, strings with their original escapes, members in document order, duplicates
// kept; only insignificant white space is gone. "<", ">", "&", U+2028 and U+2029 inside
// strings are escaped as the writer escapes them.
std::string ToCompactJson(const Value& v);

}  // namespace sdk::json
