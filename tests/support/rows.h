// Query result rows, stored column by column: the representation the reference decoder
// (proto_decoders.h) gives and the reference frames (row_frames.h) are built from.
//
// A row is conceptually a map from column name to a primitive value, where a cell without a
// value is absent. Results can be millions of cells, so they are kept as one typed, row-aligned
// vector per column plus a validity flag per row; a "row" is an index. When two columns share
// a name, the later column's value wins in each row where it has one, as if the rows had
// been filled column after column.
//
// Text cells are string_views into storage the RowSet owns or keeps alive (for example the
// decoded gateway message), so building rows copies no text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/domain/time_value.h"
#include "sdk/frame/zeroed_allocator.h"

namespace tessel {

enum class CellKind { kInt64, kUint64, kFloat64, kBool, kString, kTime };

struct Column {
  std::string name;
  CellKind kind = CellKind::kInt64;
  // One entry per row; only the vector matching `kind` is filled. Sized once, to zeros the
  // allocator hands out (no pass of its own over fresh pages).
  sdk::ZeroedVector<uint8_t> valid;
  sdk::ZeroedVector<int64_t> ints;
  sdk::ZeroedVector<uint64_t> uints;
  sdk::ZeroedVector<double> doubles;
  sdk::ZeroedVector<uint8_t> bools;
  sdk::ZeroedVector<std::string_view> texts;
  sdk::ZeroedVector<TimeValue> times;

  bool IsValid(size_t row) const { return valid[row] != 0; }
};

class RowSet {
 public:
  RowSet() = default;
  explicit RowSet(size_t row_count) : row_count_(row_count) {}

  size_t row_count() const { return row_count_; }
  const std::vector<Column>& columns() const { return columns_; }
  std::vector<Column>& mutable_columns() { return columns_; }

  // Adds an empty column of `kind` with row_count() invalid cells and returns it.
  Column& AddColumn(std::string name, CellKind kind);

  // Keeps `owner` alive as long as this RowSet: the storage text cells point into.
  void KeepAlive(std::shared_ptr<const void> owner) { owners_.push_back(std::move(owner)); }
  // Copies `text` into storage owned by this RowSet and returns a stable view of it.
  std::string_view OwnText(std::string text);

 private:
  size_t row_count_ = 0;
  std::vector<Column> columns_;
  std::vector<std::shared_ptr<const void>> owners_;
  std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace tessel
