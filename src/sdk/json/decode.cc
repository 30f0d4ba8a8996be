#include "sdk/json/decode.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace sdk::json {
namespace {

constexpr std::string_view kPrefix = "json: cannot unmarshal ";
constexpr std::string_view kIntoValue = " into Go value of type ";
constexpr std::string_view kIntoField = " into Go struct field ";

std::string_view KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "value";
}

// The number's literal, or the shortest form of its double for values built in code.
std::string Literal(const Value& v) {
  if (!v.number_text().empty()) return v.number_text();
  std::string out;
  AppendDouble(out, v.as_double());
  return out;
}

// Adds a record member to the path of a type error, the way the error travels up through
// nested records: "into Go value of type T" becomes "into Go struct field R.key of type T",
// and an outer record's key goes in front of the path already there. The innermost record
// keeps naming the error. Other errors pass unchanged.
Error WithMember(const Error& e, std::string_view record, std::string_view key) {
  std::string m = e.message();
  if (m.compare(0, kPrefix.size(), kPrefix) != 0) return e;
  if (const size_t p = m.find(kIntoValue); p != std::string::npos) {
    std::string repl(kIntoField);
    repl.append(record).append(".").append(key).append(" of type ");
    m.replace(p, kIntoValue.size(), repl);
  } else if (const size_t p = m.find(kIntoField); p != std::string::npos) {
    const size_t dot = m.find('.', p + kIntoField.size());
    if (dot == std::string::npos) return e;
    m.insert(dot + 1, std::string(key) + ".");
  }
  return Error(std::move(m));
}

// Compares a member name with an ASCII field key ignoring letter case the way Go's
// encoding/json folds names: besides ASCII letters, U+017F (long s) folds to "s" and
// U+212A (Kelvin sign) to "k". Other non-ASCII bytes compare exactly.
bool EqualFold(std::string_view name, std::string_view key) {
  size_t i = 0;
  size_t j = 0;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  while (i < name.size() && j < key.size()) {
    const char k = upper(key[j]);
    if (name.compare(i, 2, "\xC5\xBF") == 0 && k == 'S') {
      i += 2;
    } else if (name.compare(i, 3, "\xE2\x84\xAA") == 0 && k == 'K') {
      i += 3;
    } else if (upper(name[i]) == k) {
      ++i;
    } else {
      return false;
    }
    ++j;
  }
  return i == name.size() && j == key.size();
}

// Parses a literal that must be a plain decimal integer.
template <typename Int>
bool ParseIntegerLiteral(std::string_view lit, Int& out) {
  if (lit.find_first_of(".eE") != std::string_view::npos) return false;
  Int n{};
  const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), n);
  if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) return false;
  out = n;
  return true;
}

template <typename Int>
Status DecodeInteger(const Value& v, Int& out, std::string_view type) {
  if (v.is_null()) return Ok();
  if (!v.is_number()) return TypeError(v, type);
  const std::string lit = Literal(v);
  if (!ParseIntegerLiteral(lit, out)) return NumberError(lit, type);
  return Ok();
}

const Value* FirstInfinite(const Value& v) {
  if (v.is_number()) return std::isfinite(v.as_double()) ? nullptr : &v;
  for (const auto& item : v.as_array()) {
    if (const Value* bad = FirstInfinite(item)) return bad;
  }
  for (const auto& m : v.as_object()) {
    if (const Value* bad = FirstInfinite(m.second)) return bad;
  }
  return nullptr;
}

}  // namespace

Error TypeError(const Value& v, std::string_view type) {
  std::string m(kPrefix);
  m.append(KindName(v)).append(kIntoValue).append(type);
  return Error(std::move(m));
}

Error NumberError(std::string_view literal, std::string_view type) {
  std::string m(kPrefix);
  m.append("number ").append(literal).append(kIntoValue).append(type);
  return Error(std::move(m));
}

Status DecodeString(const Value& v, std::string& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeError(v, "string");
  out = v.as_string();
  return Ok();
}

Status DecodeBool(const Value& v, bool& out) {
  if (v.is_null()) return Ok();
  if (!v.is_bool()) return TypeError(v, "bool");
  out = v.as_bool();
  return Ok();
}

Status DecodeInt64(const Value& v, int64_t& out) { return DecodeInteger(v, out, "int64"); }
Status DecodeInt32(const Value& v, int32_t& out) { return DecodeInteger(v, out, "int32"); }
Status DecodeUint64(const Value& v, uint64_t& out) { return DecodeInteger(v, out, "uint64"); }
Status DecodeInt(const Value& v, int64_t& out) { return DecodeInteger(v, out, "int"); }

Status DecodeOptionalInt(const Value& v, std::optional<int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  int64_t n = 0;
  if (Status s = DecodeInt(v, n); !s.ok()) return s;
  out = n;
  return Ok();
}

Status DecodeDouble(const Value& v, double& out) {
  if (v.is_null()) return Ok();
  if (!v.is_number()) return TypeError(v, "float64");
  if (!std::isfinite(v.as_double())) return NumberError(Literal(v), "float64");
  out = v.as_double();
  return Ok();
}

Status DecodeAny(const Value& v, Value& out) {
  if (const Value* bad = FirstInfinite(v)) return NumberError(Literal(*bad), "float64");
  out = v;
  return Ok();
}

Status DecodeRaw(const Value& v, std::string& out) {
  out = ToCompactJson(v);
  return Ok();
}

Status DecodeRawList(const Value& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  if (!v.is_array()) return TypeError(v, "[]json.RawMessage");
  std::vector<std::string> items;
  items.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) items.push_back(ToCompactJson(item));
  out = std::move(items);
  return Ok();
}

Status ParseIntKey(std::string_view name, int64_t& key) {
  // An optional sign, "+" included as strconv.ParseInt takes it; from_chars takes only "-".
  std::string_view digits = name;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return NumberError(name, "int64");
  int64_t n = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
    return NumberError(name, "int64");
  }
  key = n;
  return Ok();
}

Status DecodeObject(const Value& v, std::string_view record, std::initializer_list<Field> fields) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeError(v, record.empty() ? "struct" : record);
  for (const auto& [name, item] : v.as_object()) {
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.key() == name) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (EqualFold(name, f.key())) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    if (Status s = match->Decode(item); !s.ok()) return WithMember(s.error(), record, match->key());
  }
  return Ok();
}

Status DecodeDocumentWith(std::string_view text,
                          const std::function<Status(const Value&)>& decode) {
  Result<Value> v = Parse(text);
  if (!v.ok()) return v.error();
  return decode(*v);
}

}  // namespace sdk::json
