// Parse: simdjson's On-Demand API walks the document once and we build our own Value tree
// from it. simdjson rejects what our peers' encoders tolerate, so the text is prepared first:
// invalid UTF-8 bytes become U+FFFD and escaped lone surrogates become \ufffd (both what a
// lenient decoder would read them as). The document is parsed wrapped in "[...]" so that
// scalar documents, empty input and trailing values all go through one array code path.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <iterator>
#include <string>

#include "sdk/json/value.h"
#include "sdk/text/utf8.h"
#include "simdjson.h"

namespace sdk::json {
namespace {

namespace od = simdjson::ondemand;

bool Hex4(std::string_view s, size_t i, unsigned& cp) {
  if (i + 4 > s.size()) return false;
  cp = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    cp = cp << 4 | d;
  }
  return true;
}

bool MayHaveSurrogateEscape(std::string_view s) {
  for (size_t i = s.find("\\u"); i != std::string_view::npos; i = s.find("\\u", i + 2)) {
    if (i + 2 < s.size() && (s[i + 2] == 'd' || s[i + 2] == 'D')) return true;
  }
  return false;
}

// Rewrites escaped surrogates that are not part of a high-low pair to \ufffd, in place
// (both are six bytes). Only escapes inside strings are touched.
void ReplaceLoneSurrogateEscapes(std::string& s) {
  bool in_string = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      ++i;
      continue;
    }
    unsigned cp = 0;
    if (i + 1 >= s.size() || s[i + 1] != 'u' || !Hex4(s, i + 2, cp)) {
      i += 2;  // a two-character escape (or a malformed one simdjson will reject)
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' && Hex4(s, i + 8, low) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
      s.replace(i, 6, "\\ufffd");
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      s.replace(i, 6, "\\ufffd");
    }
    i += 6;
  }
}

std::string_view TrimTrailingSpace(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Checks the JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i == s.size();
}

// The value of a valid number literal. Magnitudes beyond the double range become
// infinities and those below it zero, keeping the sign.
double NumberValue(std::string_view lit) {
  double d = 0;
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (res.ec == std::errc()) return d;
  // Out of range: decide between overflow and underflow by the decimal order of magnitude,
  // counted from the first significant digit.
  const bool negative = lit.front() == '-';
  size_t i = negative ? 1 : 0;
  while (i < lit.size() && lit[i] == '0') ++i;
  size_t k = i;
  while (k < lit.size() && IsDigit(lit[k])) ++k;
  long long order = static_cast<long long>(k - i);
  if (order == 0 && k < lit.size() && lit[k] == '.') {
    size_t f = k + 1;
    while (f < lit.size() && lit[f] == '0') ++f;
    order = -static_cast<long long>(f - (k + 1));
  }
  long long exp = 0;
  const size_t e = lit.find_first_of("eE");
  if (e != std::string_view::npos) {
    size_t j = e + 1;
    const bool exp_negative = lit[j] == '-';
    if (lit[j] == '+' || lit[j] == '-') ++j;
    for (; j < lit.size() && exp < 1000000000; ++j) exp = exp * 10 + (lit[j] - '0');
    if (exp_negative) exp = -exp;
  }
  if (order + exp > 0) return negative ? -HUGE_VAL : HUGE_VAL;
  return negative ? -0.0 : 0.0;
}

class Builder {
 public:
  // Builds out from v, at the given nesting depth. On failure, error_ says why.
  bool Build(od::value v, int depth, Value& out) {
    od::json_type type;
    if (!Check(v.type().get(type))) return false;
    switch (type) {
      case od::json_type::object:
        return BuildObject(v, depth + 1, out);
      case od::json_type::array:
        return BuildArray(v, depth + 1, out);
      case od::json_type::number: {
        const std::string_view token = TrimTrailingSpace(v.raw_json_token());
        if (!IsNumberLiteral(token)) return Fail("invalid number literal");
        out = Value::Number(NumberValue(token), std::string(token));
        return true;
      }
      case od::json_type::string: {
        const std::string_view token = TrimTrailingSpace(v.raw_json_token());
        std::string_view s;
        if (!Check(v.get_string().get(s))) return false;
        if (token.find('\\') == std::string_view::npos) {
          out = Value::String(std::string(s));
        } else {
          out = Value::EscapedString(std::string(s), std::string(token));
        }
        return true;
      }
      case od::json_type::boolean: {
        bool b = false;
        if (!Check(v.get_bool().get(b))) return false;
        out = Value::Bool(b);
        return true;
      }
      case od::json_type::null: {
        bool is_null = false;
        if (!Check(v.is_null().get(is_null))) return false;
        if (!is_null) return Fail("invalid literal");
        out = Value();
        return true;
      }
    }
    return Fail("unexpected token");
  }

  const std::string& error() const { return error_; }

 private:
  bool BuildObject(od::value v, int depth, Value& out) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    od::object obj;
    if (!Check(v.get_object().get(obj))) return false;
    // Members collect in a scratch list per depth, reused across siblings, and move into an
    // exactly sized list at the end: far less copying than growing each list in place.
    std::vector<Value::Member>& scratch = ScratchMembers(depth);
    for (auto field_result : obj) {
      od::field field;
      if (!Check(std::move(field_result).get(field))) return false;
      std::string_view key;
      if (!Check(field.unescaped_key().get(key))) return false;
      scratch.emplace_back(std::string(key), Value());
      Value item;
      if (!Build(field.value(), depth, item)) return false;
      // Build may have grown deeper scratch lists, never this one: take the slot anew.
      ScratchMembers(depth).back().second = std::move(item);
    }
    std::vector<Value::Member>& done = ScratchMembers(depth);
    out =
        Value::Object({std::make_move_iterator(done.begin()), std::make_move_iterator(done.end())});
    done.clear();
    return true;
  }

  bool BuildArray(od::value v, int depth, Value& out) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    od::array arr;
    if (!Check(v.get_array().get(arr))) return false;
    for (auto item_result : arr) {
      od::value item;
      if (!Check(std::move(item_result).get(item))) return false;
      Value built;
      if (!Build(item, depth, built)) return false;
      ScratchItems(depth).push_back(std::move(built));
    }
    std::vector<Value>& done = ScratchItems(depth);
    out =
        Value::Array({std::make_move_iterator(done.begin()), std::make_move_iterator(done.end())});
    done.clear();
    return true;
  }

  // Scratch lists live in deques of lists so that growing the set for a deeper level never
  // moves the lists of the levels above.
  std::vector<Value::Member>& ScratchMembers(int depth) {
    if (static_cast<size_t>(depth) >= members_.size()) members_.resize(depth + 1);
    return members_[depth];
  }
  std::vector<Value>& ScratchItems(int depth) {
    if (static_cast<size_t>(depth) >= items_.size()) items_.resize(depth + 1);
    return items_[depth];
  }

  bool Check(simdjson::error_code e) {
    if (e == simdjson::SUCCESS) return true;
    return Fail(simdjson::error_message(e));
  }

  bool Fail(std::string_view why) {
    if (error_.empty()) error_ = std::string(why);
    return false;
  }

  std::deque<std::vector<Value::Member>> members_;
  std::deque<std::vector<Value>> items_;
  std::string error_;
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  // Build "[" text "]" with the repairs applied, in simdjson's padded buffer. Valid input
  // (the usual case) is copied once.
  simdjson::padded_string padded;
  if (text::IsValidUtf8(text) && !MayHaveSurrogateEscape(text)) {
    padded = simdjson::padded_string(text.size() + 2);
    padded.data()[0] = '[';
    std::copy(text.begin(), text.end(), padded.data() + 1);
    padded.data()[text.size() + 1] = ']';
  } else {
    std::string prepared;
    prepared.reserve(text.size() + 2);
    prepared += '[';
    text::AppendValidUtf8(prepared, text);
    prepared += ']';
    ReplaceLoneSurrogateEscapes(prepared);
    padded = simdjson::padded_string(prepared);
  }

  od::parser parser;
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc)) {
    return Error::InvalidArgument(std::string("invalid JSON: ") + simdjson::error_message(e));
  }
  od::array wrapper;
  if (auto e = doc.get_array().get(wrapper)) {
    return Error::InvalidArgument(std::string("invalid JSON: ") + simdjson::error_message(e));
  }
  Builder builder;
  Value result;
  size_t count = 0;
  for (auto item_result : wrapper) {
    od::value item;
    if (auto e = std::move(item_result).get(item)) {
      return Error::InvalidArgument(std::string("invalid JSON: ") + simdjson::error_message(e));
    }
    if (++count > 1) return Error::InvalidArgument("invalid JSON: more than one value");
    if (!builder.Build(item, 0, result))
      return Error::InvalidArgument("invalid JSON: " + builder.error());
  }
  if (count == 0) return Error::InvalidArgument("unexpected end of JSON input");
  // Everything must have been consumed: the iterator stands at the end of the input.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
    return Error::InvalidArgument("invalid JSON: content after the value");
  }
  return result;
}

}  // namespace sdk::json
