#include "sdk/json/decode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sdk/text/ascii.h"

namespace sdk::json {
namespace {

// The parts of a type error, kept apart from its text so that each record the error passes
// through on its way up can put its member key on the path. The text follows Go's
// encoding/json: "json: cannot unmarshal <what> into Go value of type <type>" until a record
// claims the error, "... into Go struct field <record>.<path> of type <type>" after.
class TypeErrorDetail final : public ErrorDetail {
 public:
  TypeErrorDetail(std::string what, std::string type)
      : what_(std::move(what)), type_(std::move(type)) {}

  // The error after the member `key` of `record`: the innermost record keeps naming the
  // error, and an outer record's key goes in front of the path already there.
  Error InMember(std::string_view record, std::string_view key) const {
    auto outer = std::make_shared<TypeErrorDetail>(*this);
    if (!outer->record_) {
      outer->record_ = std::string(record);
      outer->path_ = std::string(key);
    } else {
      outer->path_.insert(0, std::string(key) + ".");
    }
    return outer->ToError();
  }

  Error ToError() const {
    std::string m = "json: cannot unmarshal ";
    m.append(what_);
    if (record_) {
      m.append(" into Go struct field ").append(*record_).append(".").append(path_);
      m.append(" of type ");
    } else {
      m.append(" into Go value of type ");
    }
    m.append(type_);
    return Error(std::move(m), ErrorCode::kInvalidArgument,
                 std::make_shared<const TypeErrorDetail>(*this));
  }

 private:
  std::string what_;
  std::string type_;
  std::optional<std::string> record_;
  std::string path_;
};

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

// Puts a record member on the path of a type error; other errors pass unchanged.
Error WithMember(const Error& e, std::string_view record, std::string_view key) {
  const auto* type_error = dynamic_cast<const TypeErrorDetail*>(e.detail());
  return type_error ? type_error->InMember(record, key) : e;
}

// Compares a member name with an ASCII field key ignoring letter case the way Go's
// encoding/json folds names: besides ASCII letters, U+017F (long s) folds to "s" and
// U+212A (Kelvin sign) to "k". Other non-ASCII bytes compare exactly.
bool EqualFold(std::string_view name, std::string_view key) {
  size_t i = 0;
  size_t j = 0;
  const auto upper = text::AsciiUpper;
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
  return TypeErrorDetail(std::string(KindName(v)), std::string(type)).ToError();
}

Error NumberError(std::string_view literal, std::string_view type) {
  return TypeErrorDetail("number " + std::string(literal), std::string(type)).ToError();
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
