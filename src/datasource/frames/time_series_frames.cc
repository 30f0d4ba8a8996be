#include "datasource/frames/time_series_frames.h"

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "datasource/frames/answer_fields.h"
#include "datasource/frames/frame_meta.h"
#include "datasource/frames/table_frames.h"
#include "datasource/frames/time_texts.h"
#include "datasource/frames/wide_frames.h"
#include "sdk/core/scratch_arena.h"

namespace tessel {
namespace {

constexpr std::string_view kAgentColumn = "originnode";

// The long frames' columns: the request's, without the agent's.
std::vector<std::string> FrameColumns(const QueryResponse& response) {
  std::vector<std::string> columns;
  for (const auto& c : response.requestColumns) {
    if (c != kAgentColumn) columns.push_back(c);
  }
  return columns;
}

// The positions of `rows` in the stable order of the times they give (empty ones first, as
// the earliest instant); empty when they are in that order already.
std::pmr::vector<size_t> TimeOrder(const AnswerCells& cells, std::span<const size_t> rows,
                                   std::pmr::memory_resource* scratch) {
  const size_t n = rows.size();
  // A null time counts as the earliest instant, before every time a field can hold.
  const auto before = [](const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
    return b ? !a || *a < *b : false;
  };
  bool in_order = true;
  std::optional<int64_t> previous = n > 0 ? cells.TimeNanos(rows[0]) : std::nullopt;
  for (size_t i = 1; i < n && in_order; ++i) {
    const std::optional<int64_t> t = cells.TimeNanos(rows[i]);
    in_order = !before(t, previous);
    previous = t;
  }
  std::pmr::vector<size_t> order(scratch);
  if (in_order) return order;
  std::pmr::vector<int64_t> when(n, scratch);
  std::pmr::vector<uint8_t> valid(n, scratch);
  for (size_t i = 0; i < n; ++i) {
    const auto t = cells.TimeNanos(rows[i]);
    valid[i] = t.has_value();
    when[i] = t.value_or(0);
  }
  const auto earlier = [&](size_t a, size_t b) {
    if (valid[a] != valid[b]) return valid[a] < valid[b];
    return valid[a] && when[a] < when[b];
  };
  order.resize(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), earlier);
  return order;
}

// Meta on the first frame, long-to-wide of each, the agent as a label of every value field.
sdk::Result<std::vector<sdk::Frame>> WideAgentFrames(const QueryResponse& response,
                                                     std::vector<sdk::Frame> frames,
                                                     const std::vector<std::string>& agents,
                                                     const FrameLoggers& loggers,
                                                     FrameBudget* budget) {
  if (!frames.empty()) AttachMeta(frames.front(), response.custom, response.perSourceErrors);
  // The wide frames have a budget of their own: each replaces its agent's long frame.
  std::optional<FrameBudget> wide_budget;
  if (budget != nullptr) wide_budget.emplace(budget->bound(), budget->call());
  SDK_ASSIGN_OR_RETURN(
      std::vector<sdk::Frame> wide,
      ConvertToWideFormat(std::move(frames), loggers.wide, wide_budget ? &*wide_budget : nullptr));
  for (size_t k = 0; k < wide.size() && k < agents.size(); ++k) {
    AddFieldLabel(wide[k], std::string(kAgentColumn), agents[k]);
  }
  return wide;
}

// The agents' long frames, admitted together before any is built: a query whose label
// column holds a distinct agent per row would otherwise make a frame per row.
sdk::Status AdmitAgentFrames(FrameBudget* budget, size_t agents, size_t columns, size_t rows) {
  if (budget == nullptr) return sdk::Ok();
  return budget->Admit(agents, static_cast<uint64_t>(agents) * columns, rows,
                       static_cast<uint64_t>(rows) * columns);
}

}  // namespace

AgentRows GroupAnswerRowsByAgent(const MetricsAnswer& answer, AnswerCells& cells,
                                 std::pmr::memory_resource* scratch) {
  cells.Read(answer, kAgentColumn, false);
  const size_t n = answer.rows;
  AgentRows out{{}, decltype(AgentRows::rows)(scratch), decltype(AgentRows::agent_of_row)(scratch)};
  out.agent_of_row.resize(n);
  std::pmr::vector<size_t> counts(scratch);
  std::unordered_map<std::string_view, uint32_t> agent_index;
  // Rows of one agent tend to come together: a row with its predecessor's agent needs no look-up.
  std::string_view previous;
  uint32_t previous_id = 0;
  for (size_t r = 0; r < n; ++r) {
    const std::string_view agent = cells.PlainText(r);
    if (r == 0 || agent != previous) {
      auto [it, inserted] =
          agent_index.try_emplace(agent, static_cast<uint32_t>(out.agents.size()));
      if (inserted) {
        out.agents.emplace_back(agent);
        counts.push_back(0);
      }
      previous = agent;
      previous_id = it->second;
    }
    out.agent_of_row[r] = previous_id;
    ++counts[previous_id];
  }
  out.rows.resize(out.agents.size());
  for (size_t k = 0; k < counts.size(); ++k) out.rows[k].reserve(counts[k]);
  for (size_t r = 0; r < n; ++r) out.rows[out.agent_of_row[r]].push_back(r);
  return out;
}

namespace {

// Each requested name once, in first-requested order; a name asked for again shares the
// field, which its last column takes and the earlier ones copy.
struct NameSlots {
  std::vector<const std::string*> names;
  std::vector<size_t> slot_of_column;
  std::vector<size_t> last_column;  // by slot
};

NameSlots SlotsOf(const std::vector<std::string>& columns) {
  NameSlots out;
  std::unordered_map<std::string_view, size_t> slot_of_name;
  for (const auto& c : columns) {
    auto [it, inserted] = slot_of_name.try_emplace(c, out.names.size());
    if (inserted) out.names.push_back(&c);
    out.slot_of_column.push_back(it->second);
  }
  out.last_column.resize(out.names.size());
  for (size_t c = 0; c < out.slot_of_column.size(); ++c) out.last_column[out.slot_of_column[c]] = c;
  return out;
}

// A text to be read as a time that did not parse, with the agent and slot it belongs to.
struct UnparsedCell {
  uint32_t agent;
  size_t slot;
  AnswerCells::Unparsed cell;
};

// Every agent's field of every name (by agent, then slot). An agent's rows are put in time
// order when its first time field is met, the fields made before it reordered to match.
std::vector<std::vector<sdk::Field>> AgentFields(const QueryResponse& response,
                                                 const NameSlots& slots, const AgentRows& groups,
                                                 AnswerCells& cells,
                                                 std::vector<UnparsedCell>& unparsed,
                                                 std::pmr::memory_resource* scratch) {
  const MetricsAnswer& answer = *response.answer;
  const size_t agents = groups.agents.size();
  std::vector<std::vector<sdk::Field>> fields(agents, std::vector<sdk::Field>(slots.names.size()));
  // An agent's rows in time order, made when its first time field is met.
  std::pmr::vector<std::pmr::vector<size_t>> sorted(agents, scratch);
  std::vector<uint8_t> ordered(agents, 0);
  for (size_t d = 0; d < slots.names.size(); ++d) {
    const std::string& name = *slots.names[d];
    cells.Read(answer, name, TextsAreTimes(response, name));
    for (const auto& u : cells.unparsed()) {
      unparsed.push_back({groups.agent_of_row[u.row], d, u});
    }
    for (size_t k = 0; k < agents; ++k) {
      const std::pmr::vector<size_t>& rows = groups.rows[k];
      std::optional<sdk::FieldType> type;
      if (cells.found()) type = cells.TypeOf(rows);
      if (type == sdk::FieldType::kTime && !ordered[k]) {
        ordered[k] = 1;
        const std::pmr::vector<size_t> order = TimeOrder(cells, rows, scratch);
        if (!order.empty()) {
          sorted[k].reserve(rows.size());
          for (const size_t p : order) sorted[k].push_back(rows[p]);
          for (size_t e = 0; e < d; ++e) fields[k][e].Reorder(order);
        }
      }
      const std::pmr::vector<size_t>& in_order = sorted[k].empty() ? rows : sorted[k];
      fields[k][d] = cells.FieldOver(name, type.value_or(sdk::FieldType::kInt8), in_order);
    }
  }
  return fields;
}

// The warnings in the order a frame-by-frame build meets them: by agent, then field.
void LogUnparsedInBuildOrder(std::vector<UnparsedCell>& unparsed, const NameSlots& slots,
                             const FrameLoggers& loggers) {
  std::stable_sort(unparsed.begin(), unparsed.end(),
                   [](const UnparsedCell& a, const UnparsedCell& b) {
                     return a.agent != b.agent ? a.agent < b.agent : a.slot < b.slot;
                   });
  for (const auto& u : unparsed) {
    LogUnparsedTime(loggers.process, *slots.names[u.slot], u.cell.text, u.cell.error);
  }
}

// Each agent's frame, "<response name> - <agent>", its fields in request-column order.
std::vector<sdk::Frame> FramesOfAgents(const QueryResponse& response, const NameSlots& slots,
                                       const std::vector<std::string>& agents,
                                       std::vector<std::vector<sdk::Field>>& fields) {
  std::vector<sdk::Frame> frames(agents.size());
  for (size_t k = 0; k < agents.size(); ++k) {
    frames[k].name = response.name + " - " + agents[k];
    frames[k].fields.reserve(slots.slot_of_column.size());
    for (size_t c = 0; c < slots.slot_of_column.size(); ++c) {
      const size_t slot = slots.slot_of_column[c];
      sdk::Field& field = fields[k][slot];
      if (slots.last_column[slot] == c) {
        frames[k].fields.push_back(std::move(field));
      } else {
        frames[k].fields.push_back(field);
      }
    }
  }
  return frames;
}

}  // namespace

std::vector<sdk::Frame> AgentLongFrames(const QueryResponse& response,
                                        const std::vector<std::string>& columns,
                                        const AgentRows& groups, AnswerCells& cells,
                                        const FrameLoggers& loggers,
                                        std::pmr::memory_resource* scratch) {
  const NameSlots slots = SlotsOf(columns);
  std::vector<UnparsedCell> unparsed;
  std::vector<std::vector<sdk::Field>> fields =
      AgentFields(response, slots, groups, cells, unparsed, scratch);
  LogUnparsedInBuildOrder(unparsed, slots, loggers);
  return FramesOfAgents(response, slots, groups.agents, fields);
}

namespace {

// One wide frame per agent, read straight from the answer columns: each agent's long frame is
// gathered through its list of rows, already in time order.
sdk::Result<std::vector<sdk::Frame>> PerAgentFramesFromAnswer(const QueryResponse& response,
                                                              const FrameLoggers& loggers,
                                                              FrameBudget* budget,
                                                              const FrameOptions& options) {
  std::vector<std::string> agents;
  std::vector<sdk::Frame> frames;
  {
    // The cells and row lists go before long-to-wide makes the wide frames. They take about
    // 60 bytes a row: one block holds them, reused from call to call once the answer is
    // large enough for the pool.
    const MetricsAnswer& answer = *response.answer;
    sdk::ScratchArena scratch(options.buffers, answer.rows * 64 + (size_t{64} << 10));
    AnswerCells cells(&scratch);
    AgentRows groups = GroupAnswerRowsByAgent(answer, cells, &scratch);
    const std::vector<std::string> columns = FrameColumns(response);
    SDK_RETURN_IF_ERROR(
        AdmitAgentFrames(budget, groups.agents.size(), columns.size(), answer.rows));
    frames = AgentLongFrames(response, columns, groups, cells, loggers, &scratch);
    agents = std::move(groups.agents);
  }
  return WideAgentFrames(response, std::move(frames), agents, loggers, budget);
}

}  // namespace

sdk::Result<std::vector<sdk::Frame>> TimeSeriesFrames(const QueryResponse& response,
                                                      const FrameLoggers& loggers,
                                                      FrameBudget* budget,
                                                      const FrameOptions& options) {
  if (RowCount(response) == 0) {
    return EmptyResultFrames(response.name, response.custom, response.perSourceErrors);
  }
  SDK_ASSIGN_OR_RETURN(std::vector<sdk::Frame> frames,
                       TableFrames(response, loggers, budget, options));
  return ConvertToWideFormat(std::move(frames), loggers.wide, budget);
}

sdk::Result<std::vector<sdk::Frame>> AgentTimeSeriesFrames(const QueryResponse& response,
                                                           const FrameLoggers& loggers,
                                                           FrameBudget* budget,
                                                           const FrameOptions& options) {
  if (RowCount(response) == 0) {
    return EmptyResultFrames(response.name, response.custom, response.perSourceErrors);
  }
  return PerAgentFramesFromAnswer(response, loggers, budget, options);
}

void AddFieldLabel(sdk::Frame& frame, const std::string& key, const std::string& value) {
  for (auto& field : frame.fields) {
    if (field.type() == sdk::FieldType::kTime) continue;
    field.mutable_labels()[key] = value;
  }
}

}  // namespace tessel
