/*
 * Decodes gateway answer columns, which list their null row indices apart from their values, into
 * frame fields or into rows. In both paths a row walker says whether a row takes a value, and only
 * then is the column's value reader advanced. That order keeps values and rows in step. The
 * walkers and readers are local to a call and move only forward, so rows must be visited once, in
 * ascending order.
 */
#include "datasource/endpoints/answer_fields.h"

#include <algorithm>
#include <bit>

namespace tessel {
namespace {

// Rows 0, 1, ... of one column in order: a row named by the next null index is empty, the
// others take the column's values in order until the usable ones run out. Null indices are
// expected ascending; one below the current row is never matched again.
class RowWalker {
 public:
  explicit RowWalker(const WireColumn& c)
      : nulls_(c.message, NullIndicesField(c.kind), false), left_(c.UsableValues()) {
    NextNull();
  }

  // Whether row `r` (asked in ascending order, each once) takes the next value.
  bool TakesValue(size_t r) {
    // With 3 rows, null index 1 and values 10 and 20, row 0 takes 10, row 1 is empty and row 2
    // takes 20. A null row leaves left_ untouched because it uses up no value.
    if (has_null_ && next_null_ == static_cast<int64_t>(r)) {
      NextNull();
      return false;
    }
    if (left_ == 0) return false;
    --left_;
    return true;
  }

 private:
  // Loads the index to wait for. has_null_ marks the end of the list, so a leftover 0 is not
  // mistaken for row 0. A repeated index stays pending: with 1, 1, 3 row 3 is not seen as null.
  void NextNull() {
    uint64_t v = 0;
    has_null_ = nulls_.Next(v);
    // The low 32 bits restore the sign, so all 64 bits set gives -1, which equals no row.
    next_null_ = static_cast<int32_t>(static_cast<uint32_t>(v));  // an int32 field
  }

  WireNumbers nulls_;
  size_t left_;
  bool has_null_ = false;
  int64_t next_null_ = 0;
};

CellKind CellKindOf(WireKind kind) {
  switch (kind) {
    case WireKind::kTime:
      return CellKind::kTime;
    case WireKind::kInt64:
      return CellKind::kInt64;
    case WireKind::kFloat64:
      return CellKind::kFloat64;
    case WireKind::kString:
      return CellKind::kString;
  }
  // Reached only if the kind holds a value outside the enumerators above.
  return CellKind::kInt64;
}

}  // namespace

// Shares no state of its own between calls, which matters because FillSideBySide runs it for
// several columns at once. The callbacks below return false to leave a row empty.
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
        // TakesValue must come first: reading a value for a null row would shift the later values
        // up by one row.
        if (!walk.TakesValue(r) || !values.Next(v)) return false;
        any_value = true;
        // Both types are 64 bits wide, so the raw bits are reinterpreted, not converted: a
        // double's bits must not be read as an integer amount.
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
        any_value = true;
        const auto t = sdk::TimeFromUnixMillis(static_cast<int64_t>(v));
        // The value has already been consumed here, so an out-of-range time empties its own row
        // and the next row still gets its own value.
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
  // Reached when no row took a value; the field built above is dropped, so an all-null text column
  // also ends up as Int8.
  return sdk::Field::Nullable(name, sdk::FieldType::kInt8, rows, buffers);
}

RowSet RowsFromAnswer(const std::shared_ptr<const MetricsAnswer>& answer,
                      const std::vector<std::string_view>& names) {
  const size_t n = answer->rows;
  RowSet rows(n);
  for (const WireColumn& c : answer->columns) {
    // Columns that were not asked for are skipped before a value is decoded.
    if (std::find(names.begin(), names.end(), c.name) == names.end()) continue;
    Column& col = rows.AddColumn(std::string(c.name), CellKindOf(c.kind));
    RowWalker walk(c);
    WireNumbers numbers(c.message, kValuesField, c.kind == WireKind::kFloat64);
    WireNumbers offsets(c.message, kOffsetsField, false);
    WireTexts texts(c.message);
    for (size_t r = 0; r < n; ++r) {
      // In this loop `continue` leaves the row's valid flag unset, also from inside the switch, so
      // a row without a value counts as empty.
      if (!walk.TakesValue(r)) continue;
      uint64_t v = 0;
      std::string_view text;
      switch (c.kind) {
        case WireKind::kInt64:
          if (!numbers.Next(v)) continue;
          col.ints[r] = static_cast<int64_t>(v);
          break;
        case WireKind::kFloat64:
          if (!numbers.Next(v)) continue;
          col.doubles[r] = std::bit_cast<double>(v);
          break;
        case WireKind::kTime: {
          uint64_t offset = 0;
          // Times and offsets are parallel lists read in step; a time lacking its offset leaves
          // the cell empty.
          if (!numbers.Next(v) || !offsets.Next(offset)) continue;
          col.times[r] = ZonedTimeFromUnixMillis(
              static_cast<int64_t>(v), static_cast<int32_t>(static_cast<uint32_t>(offset)));
          break;
        }
        case WireKind::kString:
          if (!texts.Next(text)) continue;
          // Stores a view and copies no text, which is why the rows must hold on to the answer
          // below.
          col.texts[r] = text;
          break;
      }
      col.valid[r] = 1;
    }
  }
  rows.KeepAlive(answer);
  return rows;
}

}  // namespace tessel
