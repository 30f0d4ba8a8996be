#include "datasource/endpoints/frames.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "datasource/domain/time_text.h"
#include "datasource/endpoints/answer_fields.h"
#include "datasource/endpoints/side_by_side.h"
#include "datasource/endpoints/time_series.h"
#include "sdk/text/ascii.h"
#include "sdk/text/cut.h"

namespace tessel {
namespace {

// Threads that fill one answer's columns at most (the calling thread included).
constexpr unsigned kMaxFillThreads = 4;

std::optional<sdk::Time> ToFrameTime(const TimeValue& t) {
  // Instants the frame cannot hold (such as the zero time) become empty cells.
  return sdk::TimeFromUnix(t.seconds, t.nanos);
}

// Builds the field for one requested column name from every row column of that name; the
// later column wins in a row where both have a value.
class FieldBuilder {
 public:
  FieldBuilder(const QueryResponse& response, const RowSet& rows,
               std::span<const size_t> row_indices, bool all_rows, const FrameLoggers& loggers)
      : response_(response),
        rows_(rows),
        row_indices_(row_indices),
        all_rows_(all_rows),
        n_(all_rows ? rows.row_count() : row_indices.size()),
        loggers_(loggers) {}

  sdk::Field Build(const std::string& name, std::string_view leave_out) {
    std::vector<const Column*> candidates;
    const bool skipped = leave_out.empty() ? name.empty() : name == leave_out;
    if (!skipped) {
      for (const auto& c : rows_.columns()) {
        if (c.name == name) candidates.push_back(&c);
      }
    }
    const bool convert = TextsAreTimes(response_, name);

    if (candidates.size() == 1 && all_rows_) {
      if (auto field = BuildWhole(name, *candidates.front(), convert)) return std::move(*field);
    }

    std::optional<sdk::Field> field;
    for (size_t i = 0; i < n_ && !candidates.empty(); ++i) {
      const size_t r = all_rows_ ? i : row_indices_[i];
      const Column* col = nullptr;
      for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if ((*it)->IsValid(r)) {
          col = *it;
          break;
        }
      }
      if (col == nullptr) continue;
      Store(field, name, *col, r, i, convert);
    }
    if (!field) return sdk::Field::Nullable(name, sdk::FieldType::kInt8, n_);
    return std::move(*field);
  }

 private:
  // The common case of a table: one column for the name and every row wanted. Whole buffers
  // are filled in one pass each, giving the same field the cell-by-cell path gives; nullopt
  // where that path has to decide cell by cell (texts read as timestamps, booleans).
  std::optional<sdk::Field> BuildWhole(const std::string& name, const Column& col, bool convert) {
    const auto sized = [&](const auto& values) { return values.size() >= n_; };
    if (!sized(col.valid)) return std::nullopt;
    const std::span<const uint8_t> valid(col.valid.data(), n_);
    if (std::find_if(valid.begin(), valid.end(), [](uint8_t v) { return v != 0; }) == valid.end()) {
      // No cell to decide the type: the general path's empty field.
      return std::nullopt;
    }
    auto fill = [&](sdk::FieldType type, auto&& fill_field) -> std::optional<sdk::Field> {
      sdk::Field field = sdk::Field::Nullable(name, type, n_);
      if (!fill_field(field)) return std::nullopt;
      return field;
    };
    switch (col.kind) {
      case CellKind::kInt64:
        if (!sized(col.ints)) return std::nullopt;
        return fill(sdk::FieldType::kInt64, [&](sdk::Field& f) {
          return f.FillFixed(std::span<const int64_t>(col.ints.data(), n_), valid);
        });
      case CellKind::kUint64:
        if (!sized(col.uints)) return std::nullopt;
        return fill(sdk::FieldType::kUint64, [&](sdk::Field& f) {
          return f.FillFixed(std::span<const uint64_t>(col.uints.data(), n_), valid);
        });
      case CellKind::kFloat64:
        if (!sized(col.doubles)) return std::nullopt;
        return fill(sdk::FieldType::kFloat64, [&](sdk::Field& f) {
          return f.FillFixed(std::span<const double>(col.doubles.data(), n_), valid);
        });
      case CellKind::kTime:
        if (!sized(col.times)) return std::nullopt;
        return fill(sdk::FieldType::kTime, [&](sdk::Field& f) {
          return f.FillTimes(valid, [&](size_t r) { return ToFrameTime(col.times[r]); });
        });
      case CellKind::kString:
        if (convert || !sized(col.texts)) return std::nullopt;
        return fill(sdk::FieldType::kString, [&](sdk::Field& f) {
          return f.FillText(std::span<const std::string_view>(col.texts.data(), n_), valid);
        });
      case CellKind::kBool:
        return std::nullopt;
    }
    return std::nullopt;
  }

  void Store(std::optional<sdk::Field>& field, const std::string& name, const Column& col, size_t r,
             size_t i, bool convert) {
    auto ensure = [&](sdk::FieldType type) -> sdk::Field& {
      if (!field) field.emplace(sdk::Field::Nullable(name, type, n_));
      return *field;
    };
    // A cell of another kind than its field's type stays empty.
    switch (col.kind) {
      case CellKind::kInt64:
        ensure(sdk::FieldType::kInt64).Set(i, col.ints[r]);
        return;
      case CellKind::kUint64:
        ensure(sdk::FieldType::kUint64).Set(i, col.uints[r]);
        return;
      case CellKind::kFloat64:
        ensure(sdk::FieldType::kFloat64).Set(i, col.doubles[r]);
        return;
      case CellKind::kBool:
        ensure(sdk::FieldType::kBool).Set(i, col.bools[r] != 0);
        return;
      case CellKind::kTime:
        ensure(sdk::FieldType::kTime).Set(i, ToFrameTime(col.times[r]));
        return;
      case CellKind::kString:
        break;
    }
    const std::string_view text = col.texts[r];
    if (!convert) {
      ensure(sdk::FieldType::kString).Set(i, text);
      return;
    }
    auto parsed = parseRFC3339Time(text);
    if (!parsed.ok()) {
      LogUnparsedTime(loggers_, name, text, parsed.error().message());
      ensure(sdk::FieldType::kString).Set(i, text);
      return;
    }
    sdk::Field& f = ensure(sdk::FieldType::kTime);
    if (f.type() == sdk::FieldType::kString) {
      f.Set(i, text);  // the column already turned out to be text: keep it text
    } else {
      f.Set(i, ToFrameTime(*parsed));
    }
  }

  const QueryResponse& response_;
  const RowSet& rows_;
  std::span<const size_t> row_indices_;
  bool all_rows_;
  size_t n_;
  const FrameLoggers& loggers_;
};

// The one answer column a requested name is read from straight into its field; nullptr when
// the name has none or several, or its texts are to be read as times (cell by cell).
const WireColumn* OnlyColumn(const QueryResponse& response, const std::string& name) {
  if (name.empty()) return nullptr;
  const WireColumn* only = nullptr;
  for (const WireColumn& c : response.answer->columns) {
    if (c.name != name) continue;
    if (only != nullptr) return nullptr;
    only = &c;
  }
  if (only != nullptr && only->kind == WireKind::kString && TextsAreTimes(response, name)) {
    return nullptr;
  }
  return only;
}

// A requested field of an answer's single frame. The usual column (one answer column for the
// name) is read straight into the field; several columns of one name, and texts read as
// times, are first resolved row by row.
sdk::Field AnswerField(const QueryResponse& response, const std::string& name,
                       const FrameLoggers& loggers) {
  const MetricsAnswer& answer = *response.answer;
  const bool texts_are_times = TextsAreTimes(response, name);
  const bool found =
      !name.empty() && std::any_of(answer.columns.begin(), answer.columns.end(),
                                   [&](const WireColumn& c) { return c.name == name; });
  if (!found) return sdk::Field::Nullable(name, sdk::FieldType::kInt8, answer.rows);
  if (const WireColumn* only = OnlyColumn(response, name)) {
    if (auto field = FieldFromColumn(*only, answer.rows, name, texts_are_times, answer.buffers)) {
      return std::move(*field);
    }
  }
  AnswerCells cells;
  cells.Read(answer, name, texts_are_times);
  for (const auto& u : cells.unparsed()) LogUnparsedTime(loggers, name, u.text, u.error);
  std::vector<size_t> rows(answer.rows);
  std::iota(rows.begin(), rows.end(), size_t{0});
  const sdk::FieldType type = cells.TypeOf(rows).value_or(sdk::FieldType::kInt8);
  return cells.FieldOver(name, type, rows);
}

// The fields of a large answer read straight from single columns, filled side by side: each
// fill reads only the answer and writes only its own field, and none of them logs. What a
// fill threw stays with its name. Empty below the size where threads pay.
struct PrefilledFields {
  std::unordered_map<std::string_view, size_t> index;
  std::vector<std::optional<sdk::Field>> fields;
  std::vector<std::exception_ptr> faults;
};

PrefilledFields FillSideBySide(const QueryResponse& response, const FrameBudget* budget) {
  const MetricsAnswer& answer = *response.answer;
  PrefilledFields out;
  size_t answer_bytes = 0;
  for (const WireColumn& c : answer.columns) answer_bytes += c.message.size();
  if (answer_bytes < answer.fill_side_by_side_from) return out;  // small answers: no thread
  std::vector<std::pair<const std::string*, const WireColumn*>> fills;
  size_t bytes = 0;
  for (const auto& name : response.requestColumns) {
    if (out.index.contains(name)) continue;
    const WireColumn* only = OnlyColumn(response, name);
    if (only == nullptr) continue;
    out.index.emplace(name, fills.size());
    fills.emplace_back(&name, only);
    bytes += only->message.size();
  }
  const unsigned threads = std::min(std::thread::hardware_concurrency(), kMaxFillThreads);
  if (fills.size() < 2 || bytes < answer.fill_side_by_side_from || threads < 2) return {};
  // Largest first, so that the last fill to start is a short one.
  std::vector<size_t> order(fills.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return fills[a].second->message.size() > fills[b].second->message.size();
  });
  out.fields.resize(fills.size());
  std::vector<std::exception_ptr> faults = RunSideBySide(fills.size(), threads, [&](size_t k) {
    // Once the call is cancelled the fills not yet begun are left empty; the loop that takes
    // the fields stops at its next check.
    if (budget != nullptr && !budget->Live().ok()) return;
    const size_t i = order[k];
    const std::string& name = *fills[i].first;
    out.fields[i] = FieldFromColumn(*fills[i].second, answer.rows, name,
                                    TextsAreTimes(response, name), answer.buffers);
  });
  out.faults.resize(fills.size());
  for (size_t k = 0; k < order.size(); ++k) out.faults[order[k]] = std::move(faults[k]);
  return out;
}

sdk::Result<sdk::Frame> buildAnswerFrame(const QueryResponse& response, const FrameLoggers& loggers,
                                         const FrameBudget* budget) {
  sdk::Frame frame;
  frame.name = response.name;
  frame.fields.reserve(response.requestColumns.size());
  PrefilledFields prefilled = FillSideBySide(response, budget);
  std::unordered_map<std::string_view, size_t> built;
  for (const auto& column : response.requestColumns) {
    // A cancelled call stops between fields; the fields made so far go back with the frame.
    if (budget != nullptr) {
      if (sdk::Status live = budget->Live(); !live.ok()) return live.error();
    }
    if (auto it = built.find(column); it != built.end()) {
      frame.fields.push_back(frame.fields[it->second]);
      continue;
    }
    std::optional<sdk::Field>* ready = nullptr;
    if (auto it = prefilled.index.find(column); it != prefilled.index.end()) {
      // A fill's fault surfaces here, where filling this column in turn would have met it.
      if (prefilled.faults[it->second]) std::rethrow_exception(prefilled.faults[it->second]);
      ready = &prefilled.fields[it->second];
    }
    if (ready != nullptr && *ready) {
      frame.fields.push_back(std::move(**ready));
    } else {
      frame.fields.push_back(AnswerField(response, column, loggers));
    }
    built.emplace(column, frame.fields.size() - 1);
  }
  return frame;
}

}  // namespace

bool TextsAreTimes(const QueryResponse& response, std::string_view name) {
  const std::string upper = sdk::text::AsciiToUpper(name);
  return (response.isTimeSeriesQuery && upper == "TIME_BUCKET") ||
         (response.isHistoricalQuery && upper == "WRITETIME");
}

void LogUnparsedTime(const FrameLoggers& loggers, std::string_view column, std::string_view text,
                     std::string_view error) {
  loggers.process.Warn("Failed to parse timestamp", "column", column, "value", text, "error",
                       error);
}

size_t RowCount(const QueryResponse& response) {
  if (response.answer) return response.answer->rows;
  return response.rows ? response.rows->row_count() : 0;
}

sdk::Result<TimeValue> parseRFC3339Time(std::string_view text) {
  auto t = ParseRFC3339(text);
  if (!t.ok()) return sdk::Error("failed to parse WRITETIME as RFC3339: " + t.error().message());
  return t;
}

sdk::Frame buildFrame(const QueryResponse& response, std::string name, const RowSet& rows,
                      std::span<const size_t> row_indices, bool all_rows,
                      const std::vector<std::string>& columns, std::string_view leave_out,
                      const FrameLoggers& loggers) {
  sdk::Frame frame;
  frame.name = std::move(name);
  frame.fields.reserve(columns.size());
  FieldBuilder builder(response, rows, row_indices, all_rows, loggers);
  // A column named twice gets the same field twice.
  std::unordered_map<std::string_view, size_t> built;
  for (const auto& column : columns) {
    if (auto it = built.find(column); it != built.end()) {
      frame.fields.push_back(frame.fields[it->second]);
      continue;
    }
    frame.fields.push_back(builder.Build(column, leave_out));
    built.emplace(column, frame.fields.size() - 1);
  }
  return frame;
}

void attachMeta(sdk::Frame& frame, const QueryResponse& response) {
  sdk::FrameMeta meta;
  meta.custom = response.custom;
  if (response.perSourceErrors) {
    for (const auto& [source, error] : *response.perSourceErrors) {
      sdk::Notice notice;
      notice.severity = sdk::NoticeSeverity::kWarning;
      notice.text = "Failed to get data from '" + sdk::text::CutText(source) +
                    "': " + sdk::text::CutText(error);
      notice.inspect = sdk::InspectType::kError;
      meta.notices.push_back(std::move(notice));
    }
  }
  frame.meta = std::move(meta);
}

sdk::Result<std::vector<sdk::Frame>> getFrames(const QueryResponse& response,
                                               const FrameLoggers& loggers, FrameBudget* budget) {
  if (RowCount(response) == 0) {
    sdk::Frame frame;
    frame.name = response.name;
    attachMeta(frame, response);
    std::vector<sdk::Frame> frames;
    frames.push_back(std::move(frame));
    return frames;
  }
  const auto& cols = response.requestColumns;
  if (response.isTimeSeriesQuery &&
      std::find(cols.begin(), cols.end(), "originnode") != cols.end()) {
    if (response.answer) return PerAgentFramesFromAnswer(response, loggers, budget);
    return getPerAgentTimeSeriesFrames(response, *response.rows, loggers, budget);
  }
  std::vector<sdk::Frame> frames;
  if (response.answer) {
    auto frame = buildAnswerFrame(response, loggers, budget);
    if (!frame.ok()) return frame.error();
    frames.push_back(std::move(frame).value());
  } else {
    frames.push_back(
        buildFrame(response, response.name, *response.rows, {}, true, cols, "", loggers));
  }
  attachMeta(frames.front(), response);
  if (!response.isTimeSeriesQuery) return frames;
  return ConvertToWideFormat(std::move(frames), loggers.wide, budget);
}

}  // namespace tessel
