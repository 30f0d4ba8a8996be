// Data frames: a named, ordered list of typed fields of equal length, with optional meta.
//
// Fields are stored column-wise: fixed-width values in one contiguous buffer, booleans and
// validity as bitmaps in Arrow's bit order, text as one byte buffer plus Arrow's 32-bit
// offsets while it is written in row order (the usual way: bulk fills, gathers, rows set one
// after another), or a (offset, size) per row once a slot is written out of order. A field is
// created with all of its slots up front and filled by index, so building a frame is a copy or
// a gather with no allocation per cell, and the Arrow writer can send whole buffers as they
// are.
//
// Frames and fields are plain values: not synchronised, safe to read from several threads
// while nobody writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/frame/zeroed_allocator.h"
#include "sdk/json/value.h"

namespace sdk {

// The primitive types a field can hold. Whether a field may hold nulls is a separate flag
// (Field::nullable), together they give the host's "nullable int64" and so on.
enum class FieldType : uint8_t {
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kString,
  kBool,
  kTime,
};

// Bytes per value of a fixed-width type; 0 for kString and kBool (bit-packed).
size_t FieldTypeWidth(FieldType type);
// The host's item type name: "int8" ... "uint64", "float32", "float64", "string", "bool",
// "time.Time".
std::string_view FieldTypeName(FieldType type);
bool IsNumeric(FieldType type);

// A point in time: nanoseconds since the Unix epoch (UTC). Only instants between 1677-09-21
// and 2262-04-11 fit; use the constructors below, which refuse anything outside that range
// instead of wrapping it into a wrong date.
struct Time {
  int64_t unix_nanos = 0;
  friend auto operator<=>(const Time&, const Time&) = default;
};

// (seconds, nanoseconds) since the epoch; nanos may lie outside [0, 1e9). nullopt when the
// instant does not fit (for example the zero time 0001-01-01).
std::optional<Time> TimeFromUnix(int64_t seconds, int64_t nanos);
// Inline: bulk fills convert a million of them per column.
inline std::optional<Time> TimeFromUnixMillis(int64_t millis) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(millis, int64_t{1'000'000}, &ns)) return std::nullopt;
  return Time{ns};
}

// The field type that holds values of the C++ type T: int8_t ... uint64_t, float, double,
// std::string / std::string_view / const char*, bool, Time.
template <typename T>
constexpr FieldType FieldTypeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>)
    return FieldType::kBool;
  else if constexpr (std::is_same_v<U, int8_t>)
    return FieldType::kInt8;
  else if constexpr (std::is_same_v<U, int16_t>)
    return FieldType::kInt16;
  else if constexpr (std::is_same_v<U, int32_t>)
    return FieldType::kInt32;
  else if constexpr (std::is_same_v<U, int64_t> || std::is_same_v<U, long long>)
    return FieldType::kInt64;
  else if constexpr (std::is_same_v<U, uint8_t>)
    return FieldType::kUint8;
  else if constexpr (std::is_same_v<U, uint16_t>)
    return FieldType::kUint16;
  else if constexpr (std::is_same_v<U, uint32_t>)
    return FieldType::kUint32;
  else if constexpr (std::is_same_v<U, uint64_t> || std::is_same_v<U, unsigned long long>)
    return FieldType::kUint64;
  else if constexpr (std::is_same_v<U, float>)
    return FieldType::kFloat32;
  else if constexpr (std::is_same_v<U, double>)
    return FieldType::kFloat64;
  else if constexpr (std::is_same_v<U, Time>)
    return FieldType::kTime;
  else if constexpr (std::is_convertible_v<U, std::string_view>)
    return FieldType::kString;
  else
    static_assert(sizeof(U) == 0, "no field type for this C++ type");
}

// Field labels, ordered by key (the order the host writes them in).
using Labels = std::map<std::string, std::string>;

// Row index meaning "no source row": Field::Gather makes that slot null.
inline constexpr size_t kNullRow = static_cast<size_t>(-1);

class Field {
 public:
  // Location of one text value inside the field's byte buffer.
  struct StringRef {
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  Field() = default;
  // A field of `length` slots: null when nullable, otherwise zero / "" / false / epoch. With
  // `buffers`, its large buffers come from that pool and go back to it (the pool must outlive
  // the field and its copies).
  Field(std::string name, FieldType type, bool nullable, size_t length,
        BufferPool* buffers = nullptr);
  // The form frame building uses: nullable, all `length` slots empty.
  static Field Nullable(std::string name, FieldType type, size_t length,
                        BufferPool* buffers = nullptr) {
    return Field(std::move(name), type, true, length, buffers);
  }

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  FieldType type() const { return type_; }
  bool nullable() const { return nullable_; }
  size_t length() const { return length_; }

  const Labels& labels() const { return labels_; }
  Labels& mutable_labels() { return labels_; }
  void set_labels(Labels labels) { labels_ = std::move(labels); }

  // Field configuration (display name, unit, ...) as a JSON object; written as is.
  const std::optional<json::Value>& config() const { return config_; }
  void set_config(json::Value config) { config_ = std::move(config); }
  void clear_config() { config_.reset(); }

  // Typed setters. Each returns false and leaves the slot unchanged when i is out of range or
  // the value's type is not the field's type (no conversions: an int32 does not go into an
  // int64 field). A set slot becomes valid.
  bool Set(size_t i, int8_t v) { return SetFixed(i, FieldType::kInt8, &v); }
  bool Set(size_t i, int16_t v) { return SetFixed(i, FieldType::kInt16, &v); }
  bool Set(size_t i, int32_t v) { return SetFixed(i, FieldType::kInt32, &v); }
  bool Set(size_t i, int64_t v) { return SetFixed(i, FieldType::kInt64, &v); }
  bool Set(size_t i, uint8_t v) { return SetFixed(i, FieldType::kUint8, &v); }
  bool Set(size_t i, uint16_t v) { return SetFixed(i, FieldType::kUint16, &v); }
  bool Set(size_t i, uint32_t v) { return SetFixed(i, FieldType::kUint32, &v); }
  bool Set(size_t i, uint64_t v) { return SetFixed(i, FieldType::kUint64, &v); }
  bool Set(size_t i, float v) { return SetFixed(i, FieldType::kFloat32, &v); }
  bool Set(size_t i, double v) { return SetFixed(i, FieldType::kFloat64, &v); }
  bool Set(size_t i, Time v) { return SetFixed(i, FieldType::kTime, &v.unix_nanos); }
  bool Set(size_t i, bool v);
  // Text is appended to the field's buffer; filling slots in any order works, overwriting a
  // slot leaves its old bytes unused until the field is gathered.
  bool Set(size_t i, std::string_view v);
  bool Set(size_t i, const char* v) { return Set(i, std::string_view(v)); }
  bool Set(size_t i, const std::string& v) { return Set(i, std::string_view(v)); }
  // A time that may be out of range: nullopt makes the slot null (nullable fields only).
  bool Set(size_t i, std::optional<Time> v);
  // False for a non-nullable field or an index out of range.
  bool SetNull(size_t i);

  bool IsNull(size_t i) const;
  size_t NullCount() const;

  // Bulk fills of a nullable field, for building large fields without a call per cell: slot
  // i becomes values[i] when valid[i] != 0 and null otherwise, replacing whatever the field
  // held. They write the value buffer and the validity bitmap word by word. Each returns false
  // and changes nothing when the field is not nullable, T is not the field's type or a span's
  // length is not length().
  // T: int8_t ... uint64_t, float, double.
  template <typename T>
  bool FillFixed(std::span<const T> values, std::span<const uint8_t> valid);
  // Times from any source: slot i is get(i) (a std::optional<Time>; nullopt makes it null)
  // when valid[i] != 0. `get` is called once per valid slot, in order.
  template <typename Get>
  bool FillTimes(std::span<const uint8_t> valid, Get&& get);
  // Text: the bytes of every valid slot are copied once into a buffer sized up front.
  bool FillText(std::span<const std::string_view> values, std::span<const uint8_t> valid);

  // Bulk fills from a source read once, in row order, without an intermediate per-row
  // array: next(i, value) is called for i = 0 .. length() - 1 and returns whether slot i is
  // valid, having stored its value (ignored when invalid). They return false and change
  // nothing when the field is not nullable or T is not the field's type.
  template <typename T, typename Next>
  bool FillFixedFrom(Next&& next);
  // next(i, int64_t& unix_nanos).
  template <typename Next>
  bool FillTimesFrom(Next&& next);
  // next(i, std::string_view& text). The valid texts together must not exceed `max_bytes`
  // (the buffer is sized once); a text past that makes its slot null.
  template <typename Next>
  bool FillTextFrom(size_t max_bytes, Next&& next);

  // The nullable field that Nullable(name, type, length, buffers) followed by the fill above
  // gives, without first zeroing reused buffers that the fill writes over anyway.
  template <typename T, typename Next>
  static Field FixedFrom(std::string name, size_t length, BufferPool* buffers, Next&& next) {
    Field f(std::move(name), FieldTypeOf<T>(), length, buffers, kFilledNext);
    f.FillFixedFrom<T>(std::forward<Next>(next));
    return f;
  }
  template <typename Next>
  static Field TimesFrom(std::string name, size_t length, BufferPool* buffers, Next&& next) {
    Field f(std::move(name), FieldType::kTime, length, buffers, kFilledNext);
    f.FillTimesFrom(std::forward<Next>(next));
    return f;
  }
  template <typename Next>
  static Field TextFrom(std::string name, size_t length, size_t max_bytes, BufferPool* buffers,
                        Next&& next) {
    Field f(std::move(name), FieldType::kString, length, buffers, kFilledNext);
    f.FillTextFrom(max_bytes, std::forward<Next>(next));
    return f;
  }

  // The value at row i; nullopt when the slot is null, i is out of range or T is not the
  // field's type. T: int8_t ... uint64_t, float, double, bool, Time, std::string_view (valid
  // while the field is neither changed nor destroyed).
  template <typename T>
  std::optional<T> At(size_t i) const;

  // The time at row i of a time field; nullopt for a null slot or another type.
  std::optional<Time> TimeAt(size_t i) const { return At<Time>(i); }

  // A field with the same name, type, labels and config whose row j is this field's row
  // rows[j], or null when rows[j] is kNullRow (then the result is nullable even if this field
  // is not). Out-of-range rows become null too. Text is copied compactly.
  Field Gather(std::span<const size_t> rows, bool force_nullable = false) const;
  // Applies a permutation in place: new row j = old row order[j]; the length becomes
  // order.size().
  void Reorder(std::span<const size_t> order) { *this = Gather(order, nullable_); }

  // Raw column access for encoders.
  // Validity bitmap (bit i of word i/64 = row i is valid); nullptr for a non-nullable field.
  const uint64_t* validity_words() const { return nullable_ ? validity_.data() : nullptr; }
  // Fixed-width values (little-endian, length * width bytes) or the value bitmap of a bool
  // field ((length + 7) / 8 bytes).
  const uint8_t* fixed_data() const { return reinterpret_cast<const uint8_t*>(values_.data()); }
  size_t fixed_bytes() const;
  std::string_view string_bytes() const { return {bytes_.data(), bytes_.size()}; }
  // Where the text of slot i lies in string_bytes(); {0, 0} when i is out of range or the
  // field holds no text. A null slot may still have bytes when it was set and then nulled.
  StringRef TextRef(size_t i) const;
  // A text field written in row order: Arrow's offsets of its first k slots (k + 1 entries,
  // starting at 0, null slots empty); slots k .. length() - 1 are empty too. Empty when the
  // field's text is not laid out that way (written out of order, or not text).
  std::span<const int32_t> text_offsets() const;
  // The pool the field's buffers come from; nullptr: the allocator's.
  BufferPool* buffers() const { return values_.get_allocator().pool(); }

 private:
  // A nullable field whose buffers may hold a pool's stale bytes: a bulk fill, which writes
  // every slot, must follow at once.
  enum FilledNext { kFilledNext };
  Field(std::string name, FieldType type, size_t length, BufferPool* buffers, FilledNext);
  void SizeBuffers();
  // Text storage: Arrow offsets (slots kept in row order) or one (offset, size) per slot.
  void UseTextOffsets();
  void UseTextRefs();
  static constexpr size_t kMaxOffsetText = 0x7FFFFFFF;  // what a 32-bit Arrow offset reaches

  bool SetFixed(size_t i, FieldType type, const void* v);
  bool CanFill(FieldType type, size_t valid_size) const {
    return nullable_ && type_ == type && valid_size == length_;
  }
  // Fills 64 slots at a time: store(i, valid) writes slot i's value and returns whether it
  // is valid (false: the value written must be the zero value).
  template <typename Store>
  void FillWords(std::span<const uint8_t> valid, Store&& store) {
    FillSlots([&](size_t i) { return store(i, valid[i] != 0); });
  }
  // store(i) writes slot i's value (the zero value when invalid) and returns its validity.
  template <typename Store>
  void FillSlots(Store&& store) {
    for (size_t base = 0; base < length_; base += 64) {
      const size_t end = std::min(length_, base + 64);
      uint64_t word = 0;
      for (size_t i = base; i < end; ++i) word |= uint64_t{store(i)} << (i - base);
      validity_[base >> 6] = word;
    }
  }
  void MarkValid(size_t i) {
    if (nullable_) validity_[i >> 6] |= uint64_t{1} << (i & 63);
  }

  std::string name_;
  FieldType type_ = FieldType::kInt8;
  bool nullable_ = true;
  size_t length_ = 0;
  Labels labels_;
  std::optional<json::Value> config_;
  ZeroedVector<uint64_t> validity_;  // nullable fields only
  ZeroedVector<uint64_t> values_;    // fixed-width values or the bool bitmap, 8-byte aligned
  // Text fields only. While text_refs_ is false, offsets_ holds length + 1 entries of which
  // [0, text_filled_] are written and every slot at or after text_filled_ is empty; then
  // bytes_ holds the valid slots' texts back to back and nothing else. Otherwise refs_ holds
  // one entry per slot and bytes_ may hold unused bytes.
  ZeroedVector<int32_t> offsets_;
  size_t text_filled_ = 0;
  bool text_refs_ = false;
  ZeroedVector<StringRef> refs_;
  ZeroedVector<char> bytes_;
};

template <typename T>
bool Field::FillFixed(std::span<const T> values, std::span<const uint8_t> valid) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "fixed-width numbers only");
  if (!CanFill(FieldTypeOf<T>(), valid.size()) || values.size() != length_) return false;
  T* out = reinterpret_cast<T*>(values_.data());
  FillWords(valid, [&](size_t i, bool ok) {
    out[i] = ok ? values[i] : T{};
    return ok;
  });
  return true;
}

template <typename Get>
bool Field::FillTimes(std::span<const uint8_t> valid, Get&& get) {
  if (!CanFill(FieldType::kTime, valid.size())) return false;
  int64_t* out = reinterpret_cast<int64_t*>(values_.data());
  FillWords(valid, [&](size_t i, bool ok) {
    std::optional<Time> t;
    if (ok) t = get(i);
    out[i] = t ? t->unix_nanos : 0;
    return t.has_value();
  });
  return true;
}

template <typename T, typename Next>
bool Field::FillFixedFrom(Next&& next) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "fixed-width numbers only");
  if (!CanFill(FieldTypeOf<T>(), length_)) return false;
  T* out = reinterpret_cast<T*>(values_.data());
  FillSlots([&](size_t i) {
    T v{};
    const bool ok = next(i, v);
    out[i] = ok ? v : T{};
    return ok;
  });
  return true;
}

template <typename Next>
bool Field::FillTimesFrom(Next&& next) {
  if (!CanFill(FieldType::kTime, length_)) return false;
  int64_t* out = reinterpret_cast<int64_t*>(values_.data());
  FillSlots([&](size_t i) {
    int64_t v = 0;
    const bool ok = next(i, v);
    out[i] = ok ? v : 0;
    return ok;
  });
  return true;
}

template <typename Next>
bool Field::FillTextFrom(size_t max_bytes, Next&& next) {
  if (!CanFill(FieldType::kString, length_)) return false;
  bytes_.clear();
  bytes_.resize(max_bytes);
  char* out = bytes_.data();
  uint64_t offset = 0;
  if (max_bytes > kMaxOffsetText) {
    // More text than Arrow's offsets reach: kept per slot, and the writer refuses it.
    UseTextRefs();
    FillSlots([&](size_t i) {
      std::string_view v;
      if (!next(i, v) || v.size() > max_bytes - offset) {
        refs_[i] = StringRef{};
        return false;
      }
      refs_[i] = StringRef{offset, v.size()};
      if (!v.empty()) std::memcpy(out + offset, v.data(), v.size());
      offset += v.size();
      return true;
    });
  } else {
    UseTextOffsets();
    int32_t* offsets = offsets_.data();
    offsets[0] = 0;
    FillSlots([&](size_t i) {
      std::string_view v;
      const bool ok = next(i, v) && v.size() <= max_bytes - offset;
      if (ok && !v.empty()) {
        std::memcpy(out + offset, v.data(), v.size());
        offset += v.size();
      }
      offsets[i + 1] = static_cast<int32_t>(offset);
      return ok;
    });
    text_filled_ = length_;
  }
  bytes_.resize(offset);
  return true;
}

// How a notice is shown.
enum class NoticeSeverity { kInfo, kWarning, kError };
// Which tab of the panel inspector a notice points to. The numbers are the host's.
enum class InspectType { kNone = 0, kMeta = 1, kError = 2, kData = 3, kStats = 4 };

struct Notice {
  NoticeSeverity severity = NoticeSeverity::kInfo;
  std::string text;
  std::string link;  // empty: none
  InspectType inspect = InspectType::kNone;
};

inline constexpr std::string_view kFrameTypeTimeSeriesWide = "timeseries-wide";
inline constexpr std::string_view kFrameTypeTimeSeriesLong = "timeseries-long";

// Frame metadata; the members this system uses.
struct FrameMeta {
  std::string type;  // frame type such as "timeseries-wide"; empty: unset
  std::array<uint32_t, 2> type_version{0, 0};
  std::optional<json::Value> custom;  // data-source specific, any JSON
  std::vector<Notice> notices;
  std::string preferred_visualisation;  // empty: unset
  std::string executed_query_string;    // empty: unset
};

struct Frame {
  std::string name;
  std::string ref_id;  // empty: the plugin layer fills in the query's refId
  std::vector<Field> fields;
  std::optional<FrameMeta> meta;

  // Length of the first field; 0 without fields.
  size_t Rows() const { return fields.empty() ? 0 : fields.front().length(); }
  // Fails when the fields' lengths differ.
  Status Validate() const;
};

}  // namespace sdk
