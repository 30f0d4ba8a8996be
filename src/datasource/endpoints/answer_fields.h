// Frame fields and rows read straight from the gateway's answer columns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/domain/rows.h"
#include "datasource/gateway/metrics_wire.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/frame/frame.h"

namespace tessel {

// The nullable field of one answer column over the answer's `rows` rows, filled in one pass
// per buffer from the answer's bytes: null indices become the validity bitmap, milliseconds
// nanoseconds (a time the field cannot hold stays empty), texts are copied once. A column
// without a single value gives the all-empty Int8 field. nullopt for a text column whose
// texts are to be read as times (`texts_are_times`): that takes a decision per cell. The
// field's large buffers come from `buffers` when given.
std::optional<sdk::Field> FieldFromColumn(const WireColumn& column, size_t rows,
                                          const std::string& name, bool texts_are_times,
                                          sdk::BufferPool* buffers = nullptr);

// The answer's columns with one of `names`, as rows (in the answer's fill order, so a later
// column of a name wins as usual). Texts point into the answer, which the rows keep alive.
RowSet RowsFromAnswer(const std::shared_ptr<const MetricsAnswer>& answer,
                      const std::vector<std::string_view>& names);

}  // namespace tessel
