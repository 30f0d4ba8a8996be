// Declarative decoding of records from parsed JSON, with the reading rules every JSON the
// plugin reads follows:
//  - a member fills the field whose key equals its name; failing that, the first field (in
//    declaration order) whose key equals it ignoring letter case; other members are ignored;
//  - members apply in document order, so of a repeated member the later one wins (records
//    and maps merge, like a fresh decode into the existing value);
//  - a missing member leaves the field as it was; null leaves text, numbers, booleans and
//    records as they were and empties optional values, lists, maps and any-values;
//  - a value of the wrong JSON kind, a number with a fraction or exponent for an integer, a
//    number beyond the field's range, or a non-integer key of an integer-keyed map fails the
//    whole decode. The error names the member path and the expected type, in the words of
//    Go's encoding/json ("json: cannot unmarshal string into Go struct field
//    Query.options.enabled of type bool"), which is what our peers are used to.
//
// A record type plugs in by an ADL-visible overload in its own namespace:
//
//   sdk::Status DecodeJson(const sdk::json::Value& v, Item& c) {
//     return sdk::json::DecodeObject(v, "Item", {
//         {"id", &c.Id},                      // std::string
//         {"label", &c.Label},                // std::optional<std::string>
//         {"version", &c.Version, sdk::json::DecodeInt},  // explicit decoder
//     });
//   }
//   ...
//   Item c;
//   sdk::Status s = sdk::json::DecodeDocument(body, c);
//
// Supported field types: std::string, bool, int64_t, int32_t, uint64_t, double, Value (any
// JSON value), RawMessage, std::optional<T>, std::vector<T>, std::map<std::string, T>,
// std::map<int64_t, T>, and records with a DecodeJson overload (nested freely).
//
// Everything here is stateless; decoding touches only the caller's output.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/json/value.h"

namespace sdk::json {

// A raw JSON value, as Go's json.RawMessage: its text as it stood in the document, compacted
// (see ToCompactJson).
// Null reads as the text "null". Write it back with JsonWriter::Raw.
struct RawMessage {
  std::string text;
  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};

// "json: cannot unmarshal <kind> into Go value of type <type>", where <kind> is "string",
// "number", "bool", "array" or "object".
Error TypeError(const Value& v, std::string_view type);
// The same for a number that does not fit: "... unmarshal number 1.5 into ...".
Error NumberError(std::string_view literal, std::string_view type);

// Scalar decoders. Null leaves `out` unchanged; any other kind than the one named fails.
Status DecodeString(const Value& v, std::string& out);
Status DecodeBool(const Value& v, bool& out);
Status DecodeInt64(const Value& v, int64_t& out);
Status DecodeInt32(const Value& v, int32_t& out);
Status DecodeUint64(const Value& v, uint64_t& out);
// A signed integer of the platform word size (64-bit); errors call its type "int".
Status DecodeInt(const Value& v, int64_t& out);
Status DecodeDouble(const Value& v, double& out);
// Any JSON value, kept as read (null included). Fails only on a number beyond the double
// range anywhere inside.
Status DecodeAny(const Value& v, Value& out);
// Any JSON value as raw compact text; null gives "null".
Status DecodeRaw(const Value& v, std::string& out);
// A list of raw JSON values: null gives no list; each entry as DecodeRaw.
Status DecodeRawList(const Value& v, std::optional<std::vector<std::string>>& out);
// Like DecodeInt for an optional field: null gives no value.
Status DecodeOptionalInt(const Value& v, std::optional<int64_t>& out);

// Generic decoding by the field's C++ type; see the list of supported types above.
template <typename T>
struct Codec;
template <typename T>
Status Decode(const Value& v, T& out) {
  return Codec<T>::Decode(v, out);
}
// The type's name as errors show it.
template <typename T>
std::string TypeName() {
  return Codec<T>::Name();
}

// One field of a record: its JSON key and how to decode into it. Fields borrow their
// target; build them in the call to DecodeObject.
class Field {
 public:
  // Decodes with Decode<T>.
  template <typename T>
  requires(!std::is_function_v<T>) Field(std::string_view key, T* target)
      : key_(key), target_(target), thunk_(&DecodeWithCodec<T>) {}
  // Decodes with the given decoder, e.g. DecodeInt or DecodeRawList.
  template <typename T>
  Field(std::string_view key, T* target, std::type_identity_t<Status (*)(const Value&, T&)> decoder)
      : key_(key),
        target_(target),
        fn_(reinterpret_cast<void (*)()>(decoder)),
        thunk_(&DecodeWithFunction<T>) {}
  // Decodes with a callable that writes wherever it likes.
  Field(std::string_view key, std::function<Status(const Value&)> decode)
      : key_(key), callable_(std::move(decode)) {}

  std::string_view key() const { return key_; }
  Status Decode(const Value& v) const { return thunk_ ? thunk_(*this, v) : callable_(v); }

 private:
  template <typename T>
  static Status DecodeWithCodec(const Field& f, const Value& v) {
    return json::Decode(v, *static_cast<T*>(f.target_));
  }
  template <typename T>
  static Status DecodeWithFunction(const Field& f, const Value& v) {
    auto fn = reinterpret_cast<Status (*)(const Value&, T&)>(f.fn_);
    return fn(v, *static_cast<T*>(f.target_));
  }

  std::string_view key_;
  void* target_ = nullptr;
  void (*fn_)() = nullptr;
  Status (*thunk_)(const Field&, const Value&) = nullptr;
  std::function<Status(const Value&)> callable_;
};

// Decodes a JSON object into the given fields (matching rules at the top of this file).
// Null leaves every field as it was; any other non-object fails. `record` names the record
// in error texts.
Status DecodeObject(const Value& v, std::string_view record, std::initializer_list<Field> fields);
inline Status DecodeObject(const Value& v, std::initializer_list<Field> fields) {
  return DecodeObject(v, {}, fields);
}

// Parses a whole document (Parse's rules) and decodes it into out. The document null
// leaves out as it was, i.e. the empty record for a fresh one.
template <typename T>
Status DecodeDocument(std::string_view text, T& out) {
  Result<Value> v = Parse(text);
  if (!v.ok()) return v.error();
  return Decode(*v, out);
}
// The same with a decoding callback, e.g. one that calls DecodeObject.
Status DecodeDocumentWith(std::string_view text, const std::function<Status(const Value&)>& decode);

// --- Codec specializations -----------------------------------------------------------------

// Records: a DecodeJson(const Value&, T&) overload found by argument-dependent lookup.
// A record may name itself for error texts with `static constexpr std::string_view
// kJsonName`.
template <typename T>
struct Codec {
  static Status Decode(const Value& v, T& out) { return DecodeJson(v, out); }
  static std::string Name() {
    if constexpr (requires { T::kJsonName; }) {
      return std::string(T::kJsonName);
    } else {
      return "struct";
    }
  }
};

template <>
struct Codec<std::string> {
  static Status Decode(const Value& v, std::string& out) { return DecodeString(v, out); }
  static std::string Name() { return "string"; }
};
template <>
struct Codec<bool> {
  static Status Decode(const Value& v, bool& out) { return DecodeBool(v, out); }
  static std::string Name() { return "bool"; }
};
template <>
struct Codec<int64_t> {
  static Status Decode(const Value& v, int64_t& out) { return DecodeInt64(v, out); }
  static std::string Name() { return "int64"; }
};
template <>
struct Codec<int32_t> {
  static Status Decode(const Value& v, int32_t& out) { return DecodeInt32(v, out); }
  static std::string Name() { return "int32"; }
};
template <>
struct Codec<uint64_t> {
  static Status Decode(const Value& v, uint64_t& out) { return DecodeUint64(v, out); }
  static std::string Name() { return "uint64"; }
};
template <>
struct Codec<double> {
  static Status Decode(const Value& v, double& out) { return DecodeDouble(v, out); }
  static std::string Name() { return "float64"; }
};
template <>
struct Codec<Value> {
  static Status Decode(const Value& v, Value& out) { return DecodeAny(v, out); }
  static std::string Name() { return "interface {}"; }
};
template <>
struct Codec<RawMessage> {
  static Status Decode(const Value& v, RawMessage& out) { return DecodeRaw(v, out.text); }
  static std::string Name() { return "json.RawMessage"; }
};

// Null empties the option; otherwise the value is decoded into the held one (made first
// when absent).
template <typename T>
struct Codec<std::optional<T>> {
  static Status Decode(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    if (!out.has_value()) out.emplace();
    return json::Decode(v, *out);
  }
  static std::string Name() { return TypeName<T>(); }
};

// An array replaces the list; null empties it.
template <typename T>
struct Codec<std::vector<T>> {
  static Status Decode(const Value& v, std::vector<T>& out) {
    out.clear();
    if (v.is_null()) return Ok();
    if (!v.is_array()) return TypeError(v, Name());
    out.resize(v.as_array().size());
    for (size_t i = 0; i < out.size(); ++i) {
      if (Status s = json::Decode(v.as_array()[i], out[i]); !s.ok()) return s;
    }
    return Ok();
  }
  static std::string Name() { return "[]" + TypeName<T>(); }
};

// An object adds its members to the map, each decoded into a fresh element (the later of
// repeated names wins); null empties the map.
template <typename Map>
struct TextKeyedMapCodec {
  using T = typename Map::mapped_type;
  static Status Decode(const Value& v, Map& out) {
    if (v.is_null()) {
      out.clear();
      return Ok();
    }
    if (!v.is_object()) return TypeError(v, Name());
    for (const auto& [key, item] : v.as_object()) {
      T elem{};
      if (Status s = json::Decode(item, elem); !s.ok()) return s;
      out.insert_or_assign(key, std::move(elem));
    }
    return Ok();
  }
  static std::string Name() { return "map[string]" + TypeName<T>(); }
};
template <typename T>
struct Codec<std::map<std::string, T>> : TextKeyedMapCodec<std::map<std::string, T>> {};
template <typename T>
struct Codec<std::map<std::string, T, std::less<>>>
    : TextKeyedMapCodec<std::map<std::string, T, std::less<>>> {};

// Parses a member name as a map key of an integer-keyed map: an optional sign and decimal
// digits, within the int64 range.
Status ParseIntKey(std::string_view name, int64_t& key);

template <typename T>
struct Codec<std::map<int64_t, T>> {
  using Map = std::map<int64_t, T>;
  static Status Decode(const Value& v, Map& out) {
    if (v.is_null()) {
      out.clear();
      return Ok();
    }
    if (!v.is_object()) return TypeError(v, Name());
    for (const auto& [name, item] : v.as_object()) {
      int64_t key = 0;
      if (Status s = ParseIntKey(name, key); !s.ok()) return s;
      T elem{};
      if (Status s = json::Decode(item, elem); !s.ok()) return s;
      out.insert_or_assign(key, std::move(elem));
    }
    return Ok();
  }
  static std::string Name() { return "map[int64]" + TypeName<T>(); }
};

}  // namespace sdk::json
