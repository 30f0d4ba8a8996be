/*
 * Turns the gateway's wire columns into frame fields by two routes. FieldFromColumn makes one
 * field straight from one column, while AnswerCells first spreads the columns of one name over
 * per-row cells, from which TypeOf and FieldOver then serve any choice of rows. Both routes use
 * RowWalker to match the densely stored values to rows. The cells hold one name at a time, so
 * TypeOf and FieldOver speak of whichever name Read was last given.
 */
#include "datasource/frames/answer_fields.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "datasource/frames/time_texts.h"

namespace tessel {
namespace {

// Rows 0, 1, ... of one column in order: a row named by the next null index is empty, the
// others take the column's values in order until the usable ones run out. Null indices are
// expected ascending; one below the current row is never matched again.
class RowWalker {
 public:
  // Loads the first null index up front, so that TakesValue has one to compare with from row 0.
  explicit RowWalker(const WireColumn& c)
      : nulls_(c.message, NullIndicesField(c.kind), false), left_(c.UsableValues()) {
    NextNull();
  }

  // Whether row `r` (asked in ascending order, each once) takes the next value.
  bool TakesValue(size_t r) {
    // A null row uses up no value. With null index 1, two usable values and four rows, rows 0 and
    // 2 take the values, row 1 is null, and row 3 is empty because none are left.
    if (has_null_ && next_null_ == static_cast<int64_t>(r)) {
      NextNull();
      return false;
    }
    if (left_ == 0) return false;
    --left_;
    return true;
  }

 private:
  void NextNull() {
    uint64_t v = 0;
    has_null_ = nulls_.Next(v);
    // Narrowing to 32 bits first restores the sign: a varint ending in 0xFFFFFFFF becomes -1,
    // which equals no row.
    next_null_ = static_cast<int32_t>(static_cast<uint32_t>(v));  // an int32 field
  }

  WireNumbers nulls_;
  size_t left_;
  bool has_null_ = false;
  int64_t next_null_ = 0;
};

}  // namespace

// Returns nullopt only for text that is to be read as times, which this route does not parse. A
// column that yields no value at all still gives a field, of type Int8 and with every row null.
std::optional<sdk::Field> FieldFromColumn(const WireColumn& column, size_t rows,
                                          const std::string& name, bool texts_are_times,
                                          sdk::BufferPool* buffers) {
  if (column.kind == WireKind::kString && texts_are_times) return std::nullopt;
  RowWalker walk(column);
  // A value that the field cannot hold (a time out of range) still decides the field's type.
  bool any_value = false;
  switch (column.kind) {
    case WireKind::kInt64:
    case WireKind::kFloat64: {
      const bool ints = column.kind == WireKind::kInt64;
      WireNumbers values(column.message, kValuesField, /*fixed64=*/!ints);
      auto next = [&](size_t r, auto& out) {
        uint64_t v = 0;
        // The order of the two tests matters: reading from the stream first would let a null row
        // swallow the value of the row after it.
        if (!walk.TakesValue(r) || !values.Next(v)) return false;
        any_value = true;
        // The same 64 bits are taken as a signed integer or a double, depending on the field:
        // 0x3FF0000000000000 becomes 1.0 in a double field.
        out = std::bit_cast<std::remove_reference_t<decltype(out)>>(v);
        return true;
      };
      sdk::Field field = ints ? sdk::Field::FixedFrom<int64_t>(name, rows, buffers, next)
                              : sdk::Field::FixedFrom<double>(name, rows, buffers, next);
      if (any_value) return field;
      break;
    }
    case WireKind::kTime: {
      WireNumbers values(column.message, kValuesField, false);
      sdk::Field field = sdk::Field::TimesFrom(name, rows, buffers, [&](size_t r, int64_t& nanos) {
        uint64_t v = 0;
        if (!walk.TakesValue(r) || !values.Next(v)) return false;
        // Set before the range check, so a column holding nothing but out-of-range times stays a
        // time field of nulls and does not fall through to Int8.
        any_value = true;
        const auto t = sdk::TimeFromUnixMillis(static_cast<int64_t>(v));
        if (!t) return false;
        nanos = t->unix_nanos;
        return true;
      });
      if (any_value) return field;
      break;
    }
    case WireKind::kString: {
      WireTexts values(column.message);
      sdk::Field field = sdk::Field::TextFrom(name, rows, column.text_bytes, buffers,
                                              [&](size_t r, std::string_view& text) {
                                                if (!walk.TakesValue(r) || !values.Next(text))
                                                  return false;
                                                any_value = true;
                                                return true;
                                              });
      if (any_value) return field;
      break;
    }
  }
  return sdk::Field::Nullable(name, sdk::FieldType::kInt8, rows, buffers);
}

// Several columns may share the name: they are laid over each other in answer order, and a later
// one replaces a cell only where it has a value. If the first gives rows 0 and 1 and the second
// only row 1, row 0 keeps the first column's value.
void AnswerCells::Read(const MetricsAnswer& answer, std::string_view name, bool texts_are_times) {
  const size_t n = answer.rows;
  // The buffers only grow, so reading name after name of one answer allocates once. Old contents
  // need no copying, since each reading starts afresh.
  if (capacity_ < n) {
    Release();
    cells_ = static_cast<Cell*>(scratch_->allocate(n * sizeof(Cell), alignof(Cell)));
    bits_ = static_cast<uint64_t*>(scratch_->allocate(n * sizeof(uint64_t), alignof(uint64_t)));
    texts_ = static_cast<Text*>(scratch_->allocate(n * sizeof(Text), alignof(Text)));
    capacity_ = n;
  }
  // Only the kinds are reset. bits_ and texts_ may keep leftovers of an earlier reading, so check
  // the kind before using either.
  std::fill_n(cells_, n, Cell::kNone);
  unparsed_.clear();
  found_ = false;
  for (const WireColumn& c : answer.columns) {
    if (c.name != name) continue;
    found_ = true;
    RowWalker walk(c);
    if (c.kind == WireKind::kString) {
      WireTexts values(c.message);
      std::string_view text;
      for (size_t r = 0; r < n; ++r) {
        if (!walk.TakesValue(r) || !values.Next(text)) continue;
        cells_[r] = Cell::kText;
        // Stores pointer and length, not the characters, so the memory behind the column's texts
        // must outlive the use of these cells.
        texts_[r] = Text{text.data(), text.size()};
      }
      continue;
    }
    WireNumbers values(c.message, kValuesField, c.kind == WireKind::kFloat64);
    uint64_t v = 0;
    if (c.kind == WireKind::kTime) {
      // Milliseconds become nanoseconds once here, not per field or sort that reads them.
      for (size_t r = 0; r < n; ++r) {
        if (!walk.TakesValue(r) || !values.Next(v)) continue;
        const auto t = sdk::TimeFromUnixMillis(static_cast<int64_t>(v));
        // An out-of-range time is marked as such rather than left empty, so that it still counts
        // as a time in TypeOf; its bits are not written. In range, 1500 ms is stored as
        // 1,500,000,000 ns.
        cells_[r] = t ? Cell::kTime : Cell::kTimeOut;
        if (t) bits_[r] = static_cast<uint64_t>(t->unix_nanos);
      }
      continue;
    }
    const Cell kind = c.kind == WireKind::kInt64 ? Cell::kInt : Cell::kFloat;
    for (size_t r = 0; r < n; ++r) {
      if (!walk.TakesValue(r) || !values.Next(v)) continue;
      cells_[r] = kind;
      bits_[r] = v;
    }
  }
  // Parsing waits until all columns of the name are laid down, so a text that a later column
  // replaced is neither parsed nor reported.
  if (!texts_are_times) return;
  // Only the texts that won their row are read: each is parsed once.
  for (size_t r = 0; r < n; ++r) {
    if (cells_[r] != Cell::kText) continue;
    const std::string_view text = texts_[r].View();
    auto parsed = ParseRfc3339Time(text);
    if (!parsed.ok()) {
      // The cell still counts as text in TypeOf, and the row, text and reason are kept for the
      // caller to report.
      cells_[r] = Cell::kTextNotTime;
      unparsed_.push_back({r, text, parsed.error().message()});
      continue;
    }
    const auto t = sdk::TimeFromUnix(parsed->seconds, parsed->nanos);
    cells_[r] = t ? Cell::kTextTime : Cell::kTextTimeOut;
    if (t) bits_[r] = static_cast<uint64_t>(t->unix_nanos);
  }
}

// Each size must match its allocation, so capacity_ is zeroed last. Zero capacity means nothing is
// held, which makes a second call harmless.
void AnswerCells::Release() {
  if (capacity_ == 0) return;
  scratch_->deallocate(cells_, capacity_ * sizeof(Cell), alignof(Cell));
  scratch_->deallocate(bits_, capacity_ * sizeof(uint64_t), alignof(uint64_t));
  scratch_->deallocate(texts_, capacity_ * sizeof(Text), alignof(Text));
  cells_ = nullptr;
  bits_ = nullptr;
  texts_ = nullptr;
  capacity_ = 0;
}

// The first non-empty cell in the order of `rows` decides, and later cells of another kind are not
// looked at. Nullopt means that no row had a cell, or that `rows` was empty.
std::optional<sdk::FieldType> AnswerCells::TypeOf(std::span<const size_t> rows) const {
  for (const size_t r : rows) {
    switch (cells_[r]) {
      case Cell::kNone:
        continue;
      case Cell::kInt:
        return sdk::FieldType::kInt64;
      case Cell::kFloat:
        return sdk::FieldType::kFloat64;
      case Cell::kTime:
      case Cell::kTimeOut:
      case Cell::kTextTime:
      case Cell::kTextTimeOut:
        return sdk::FieldType::kTime;
      case Cell::kText:
      case Cell::kTextNotTime:
        return sdk::FieldType::kString;
    }
  }
  return std::nullopt;
}

// Position i of the field comes from answer row rows[i], so `rows` sets both length and order: {4,
// 2} puts row 4 first.
sdk::Field AnswerCells::FieldOver(const std::string& name, sdk::FieldType type,
                                  std::span<const size_t> rows) const {
  sdk::Field field = sdk::Field::Nullable(name, type, rows.size());
  // The second argument serves only to name the element type; its value is never read.
  auto fixed = [&](Cell want, auto& out_type) {
    using T = std::remove_reference_t<decltype(out_type)>;
    field.FillFixedFrom<T>([&](size_t i, T& out) {
      const size_t r = rows[i];
      // Cells of another kind are not converted: an integer cell leaves a null in a double field.
      if (cells_[r] != want) return false;
      out = std::bit_cast<T>(bits_[r]);
      return true;
    });
  };
  switch (type) {
    case sdk::FieldType::kInt64: {
      int64_t t = 0;
      fixed(Cell::kInt, t);
      break;
    }
    case sdk::FieldType::kFloat64: {
      double t = 0;
      fixed(Cell::kFloat, t);
      break;
    }
    case sdk::FieldType::kTime:
      field.FillTimesFrom([&](size_t i, int64_t& nanos) {
        const auto t = TimeNanos(rows[i]);
        if (!t) return false;
        nanos = *t;
        return true;
      });
      break;
    case sdk::FieldType::kString: {
      // A first pass adds up the text sizes, because FillTextFrom takes the total before the
      // texts. Both passes must pick cells by the same test, or the total would not fit.
      size_t bytes = 0;
      for (const size_t r : rows) {
        if (IsText(cells_[r])) bytes += texts_[r].size;
      }
      field.FillTextFrom(bytes, [&](size_t i, std::string_view& text) {
        const size_t r = rows[i];
        if (!IsText(cells_[r])) return false;
        text = texts_[r].View();
        return true;
      });
      break;
    }
    default:
      break;  // no cell of the answer fills another type
  }
  return field;
}

}  // namespace tessel
