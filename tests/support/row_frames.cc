/*
 * Builds frames from rows held as columns. The table path makes one frame of all rows, and the
 * time series path converts that frame to wide format. The agent path first groups row numbers by
 * agent, makes one frame for each group, converts them together and then labels them. These paths
 * meet in RowFrame, where a FieldBuilder makes the field for a requested name and the first cell
 * with a value fixes the field's type. Without rows, the result comes from EmptyOr and no
 * conversion runs.
 */
#include "support/row_frames.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "datasource/frames/frame_meta.h"
#include "datasource/frames/time_series_frames.h"
#include "datasource/frames/time_texts.h"
#include "datasource/frames/wide_frames.h"

namespace tessel {
namespace {

constexpr std::string_view kAgentColumn = "originnode";

// Passes on the instant alone: t.offset_seconds is not used, so values that differ only in offset
// give the same frame time.
std::optional<sdk::Time> ToFrameTime(const TimeValue& t) {
  // Instants the frame cannot hold (such as the zero time) become empty cells.
  return sdk::TimeFromUnix(t.seconds, t.nanos);
}

// Builds the field for one requested column name from every row column of that name; the
// later column wins in a row where both have a value.
class FieldBuilder {
 public:
  // Keeps references and a span, so the response, rows, loggers and row numbers must outlive the
  // builder. With all_rows the row numbers are not looked at.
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
    // A skipped name still gets a field: without candidates the loop below does not run, and the
    // result is the all-empty field of n_ rows.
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
      // Going backwards meets the later column first. With an earlier column [1, 2] and a later
      // one [5, empty], the cells become 5 and 2.
      for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if ((*it)->IsValid(r)) {
          col = *it;
          break;
        }
      }
      if (col == nullptr) continue;
      Store(field, name, *col, r, i, convert);
    }
    // No cell had a value, so no type was chosen; the field still has n_ rows, to match its
    // neighbours in the frame.
    if (!field) return sdk::Field::Nullable(name, sdk::FieldType::kInt8, n_);
    return std::move(*field);
  }

 private:
  // The common case of a table: one column for the name and every row wanted. Whole buffers
  // are filled in one pass each, giving the same field the cell-by-cell path gives; nullopt
  // where that path has to decide cell by cell (texts read as timestamps, booleans).
  std::optional<sdk::Field> BuildWhole(const std::string& name, const Column& col, bool convert) {
    // The spans below take n_ elements from data(), so a shorter buffer has to be turned away
    // first.
    const auto sized = [&](const auto& values) { return values.size() >= n_; };
    if (!sized(col.valid)) return std::nullopt;
    const std::span<const uint8_t> valid(col.valid.data(), n_);
    if (std::find_if(valid.begin(), valid.end(), [](uint8_t v) { return v != 0; }) == valid.end()) {
      // No cell to decide the type: the general path's empty field.
      return std::nullopt;
    }
    auto fill = [&](sdk::FieldType type, auto&& fill_field) -> std::optional<sdk::Field> {
      sdk::Field field = sdk::Field::Nullable(name, type, n_);
      // A refused fill drops the field made here, and Build then starts again cell by cell.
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
          // An instant the frame cannot hold leaves its cell empty while the field stays a time
          // field, as in Store.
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

  // r is the row read and i the row written: with row numbers {2, 5}, the second cell has r = 5
  // and i = 1.
  void Store(std::optional<sdk::Field>& field, const std::string& name, const Column& col, size_t r,
             size_t i, bool convert) {
    auto ensure = [&](sdk::FieldType type) -> sdk::Field& {
      // The type counts only while no field exists; later calls return the field as first made,
      // whatever type they ask for.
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
    auto parsed = ParseRfc3339Time(text);
    if (!parsed.ok()) {
      LogUnparsedTime(loggers_.process, name, text, parsed.error().message());
      // Order matters in a mixed column: a bad text that comes first makes a text field, which
      // keeps later texts as they are; after a parsed time the field is a time field, and the bad
      // text's cell stays empty.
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

// An empty list means that there are rows and the caller goes on; a non-empty one is the caller's
// final result.
std::vector<sdk::Frame> EmptyOr(const QueryResponse& response, const RowSet& rows) {
  if (rows.row_count() > 0) return {};
  return EmptyResultFrames(response.name, response.custom, response.perSourceErrors);
}

}  // namespace

sdk::Frame RowFrame(const QueryResponse& response, std::string name, const RowSet& rows,
                    std::span<const size_t> row_indices, bool all_rows,
                    const std::vector<std::string>& columns, std::string_view leave_out,
                    const FrameLoggers& loggers) {
  sdk::Frame frame;
  frame.name = std::move(name);
  frame.fields.reserve(columns.size());
  FieldBuilder builder(response, rows, row_indices, all_rows, loggers);
  // Maps a name to the position of its first field. The keys view the strings in `columns`, which
  // outlive the map.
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

std::vector<sdk::Frame> RowTableFrames(const QueryResponse& response, const RowSet& rows,
                                       const FrameLoggers& loggers) {
  if (auto empty = EmptyOr(response, rows); !empty.empty()) return empty;
  std::vector<sdk::Frame> frames;
  frames.push_back(
      RowFrame(response, response.name, rows, {}, true, response.requestColumns, "", loggers));
  AttachMeta(frames.front(), response.custom, response.perSourceErrors);
  return frames;
}

std::vector<sdk::Frame> RowTimeSeriesFrames(const QueryResponse& response, const RowSet& rows,
                                            const FrameLoggers& loggers) {
  std::vector<sdk::Frame> frames = RowTableFrames(response, rows, loggers);
  if (rows.row_count() == 0) return frames;
  return ConvertToWideFormat(std::move(frames), loggers.wide).value();
}

std::vector<sdk::Frame> RowAgentTimeSeriesFrames(const QueryResponse& response, const RowSet& rows,
                                                 const FrameLoggers& loggers) {
  if (auto empty = EmptyOr(response, rows); !empty.empty()) return empty;
  // The agent of a row is its text "originnode" value (the later column wins, as for any
  // cell); rows without one belong to the agent "".
  std::vector<const Column*> agent_columns;
  for (const auto& c : rows.columns()) {
    if (c.name == kAgentColumn) agent_columns.push_back(&c);
  }
  std::vector<std::string> agents;
  std::vector<std::vector<size_t>> agent_rows;
  std::unordered_map<std::string, size_t> agent_index;
  for (size_t r = 0; r < rows.row_count(); ++r) {
    std::string_view agent;
    for (auto it = agent_columns.rbegin(); it != agent_columns.rend(); ++it) {
      if ((*it)->IsValid(r)) {
        if ((*it)->kind == CellKind::kString) agent = (*it)->texts[r];
        // The last column with a value decides even when it is not text: the row then belongs to
        // the agent "", and earlier columns are not asked.
        break;
      }
    }
    // Agents are numbered by first appearance: rows b, a, b give agents {b, a} and agent_rows {{0,
    // 2}, {1}}. Each list ascends, which keeps the order of rows within a frame.
    auto [it, inserted] = agent_index.try_emplace(std::string(agent), agents.size());
    if (inserted) {
      agents.emplace_back(agent);
      agent_rows.emplace_back();
    }
    agent_rows[it->second].push_back(r);
  }
  std::vector<std::string> columns;
  for (const auto& c : response.requestColumns) {
    if (c != kAgentColumn) columns.push_back(c);
  }
  std::vector<sdk::Frame> frames;
  for (size_t k = 0; k < agents.size(); ++k) {
    // As `columns` no longer holds the agent column, naming it as leave_out skips nothing, but a
    // requested empty name is now read, which the table path ignores.
    frames.push_back(RowFrame(response, response.name + " - " + agents[k], rows, agent_rows[k],
                              false, columns, kAgentColumn, loggers));
  }
  if (!frames.empty()) AttachMeta(frames.front(), response.custom, response.perSourceErrors);
  frames = ConvertToWideFormat(std::move(frames), loggers.wide).value();
  for (size_t k = 0; k < frames.size(); ++k) {
    // Pairing by k relies on the conversion giving one frame per agent, in the order they went in.
    AddFieldLabel(frames[k], std::string(kAgentColumn), agents[k]);
  }
  return frames;
}

}  // namespace tessel
