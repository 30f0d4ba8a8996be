/*
 * Adds typed columns sized to the rows a RowSet already has, and stores texts that are handed out
 * as views.
 */
#include "datasource/domain/rows.h"

namespace tessel {

Column& RowSet::AddColumn(std::string name, CellKind kind) {
  Column& c = columns_.emplace_back();
  c.name = std::move(name);
  c.kind = kind;
  // Existing rows start with valid at 0 beside a zero or empty value.
  c.valid.assign(row_count_, 0);
  switch (kind) {
    case CellKind::kInt64:
      c.ints.assign(row_count_, 0);
      break;
    case CellKind::kUint64:
      c.uints.assign(row_count_, 0);
      break;
    case CellKind::kFloat64:
      c.doubles.assign(row_count_, 0);
      break;
    case CellKind::kBool:
      c.bools.assign(row_count_, 0);
      break;
    case CellKind::kString:
      c.texts.assign(row_count_, {});
      break;
    case CellKind::kTime:
      c.times.assign(row_count_, {});
      break;
  }
  return c;
}

std::string_view RowSet::OwnText(std::string text) {
  // Each string has its own heap allocation, so earlier views stay valid when texts_ grows.
  texts_.push_back(std::make_unique<std::string>(std::move(text)));
  return *texts_.back();
}

}  // namespace tessel
