// A parsed JSON value. Objects keep their members in document order, duplicates included,
// so that record decoding can apply "later member wins" and case-insensitive matching.
// Numbers keep their literal text next to the double, so that integer fields can be
// decoded strictly and raw values re-emitted exactly.
//
// Values are immutable after parsing and safe to read from several threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/json/writer.h"

namespace sdk::json {

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value Bool(bool b);
  // `text` is the number's JSON literal; empty means "write the double".
  static Value Number(double d, std::string text = {});
  static Value String(std::string s);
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
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string text_;
  std::shared_ptr<const std::vector<Value>> array_;
  std::shared_ptr<const std::vector<Member>> object_;
};

// Parses one JSON document: exactly one value with only white space around it. Text bytes
// that are not valid UTF-8 are replaced by U+FFFD.
Result<Value> Parse(std::string_view text);

// Writes a generic value as JSON: object members sorted by key with the later of duplicate
// keys winning (the form a map of any values takes), numbers in shortest form.
void Write(JsonWriter& w, const Value& v);

}  // namespace sdk::json
