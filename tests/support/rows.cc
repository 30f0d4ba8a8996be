/*
 * Gives each new column a valid flag per row, 0 at first, and one value buffer chosen by its kind;
 * the other buffers stay empty.
 */
#include "support/rows.h"

namespace tessel {

Column& RowSet::AddColumn(std::string name, CellKind kind) {
  Column& c = columns_.emplace_back();
  c.name = std::move(name);
  c.kind = kind;
  c.valid.resize(row_count_);
  switch (kind) {
    case CellKind::kInt64:
      c.ints.resize(row_count_);
      break;
    case CellKind::kUint64:
      c.uints.resize(row_count_);
      break;
    case CellKind::kFloat64:
      c.doubles.resize(row_count_);
      break;
    case CellKind::kBool:
      c.bools.resize(row_count_);
      break;
    case CellKind::kString:
      c.texts.resize(row_count_);
      break;
    case CellKind::kTime:
      c.times.resize(row_count_);
      break;
  }
  return c;
}

std::string_view RowSet::OwnText(std::string text) {
  // Each text gets its own heap string, so the returned view still holds when texts_ grows.
  texts_.push_back(std::make_unique<std::string>(std::move(text)));
  return *texts_.back();
}

}  // namespace tessel
