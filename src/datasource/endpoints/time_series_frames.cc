// Splitting a time-series result into one frame per agent.
#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "datasource/endpoints/time_series.h"
#include "datasource/endpoints/time_series_shapes.h"
#include "sdk/frame/wide.h"

namespace tessel {

constexpr std::string_view kAgentColumn = "originnode";

namespace {

// The long frames' columns: the request's, without the agent's.
std::vector<std::string> FrameColumns(const QueryResponse& response) {
  std::vector<std::string> columns;
  for (const auto& c : response.requestColumns) {
    if (c != kAgentColumn) columns.push_back(c);
  }
  return columns;
}


}  // namespace

AgentRows GroupAnswerRowsByAgent(const MetricsAnswer& answer, AnswerCells& cells) {
  cells.Read(answer, kAgentColumn, false);
  const size_t n = answer.rows;
  AgentRows out;
  out.agent_of_row.resize(n);
  std::vector<size_t> counts;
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


// An agent whose wide frame is made straight from the answer: the layout, and per requested
// column, whether it is a value field.
struct WideAgent {
  sdk::WidePlan plan;
  std::vector<size_t> value_columns;  // the long frame's value fields, as request columns
  std::vector<sdk::Labels> combo_labels;
  size_t time_column = 0;
};

// The wide layout of the agent's long frame, as long-to-wide would find it; nullopt when that
// frame is not long or the conversion refuses it (the frame is then made long, and the
// conversion itself says why).
std::optional<WideAgent> PlanAgent(const std::vector<std::string>& columns, const NameSlots& slots,
                                   const SeriesShapes& shapes, size_t k,
                                   const std::vector<size_t>& rows) {
  const AgentShape& shape = shapes.agents[k];
  WideAgent out;
  std::optional<size_t> time_column;
  std::vector<size_t> label_columns;
  for (size_t c = 0; c < columns.size(); ++c) {
    const sdk::FieldType type = shape.types[slots.slot_of_column[c]];
    if (type == sdk::FieldType::kTime && !time_column) {
      time_column = c;
    } else if (type == sdk::FieldType::kString) {
      label_columns.push_back(c);
    } else {
      out.value_columns.push_back(c);
    }
  }
  if (!time_column || out.value_columns.empty() || label_columns.empty()) return std::nullopt;
  out.time_column = *time_column;

  const std::vector<size_t>& in_order = shape.InOrder(rows);
  std::vector<std::vector<uint32_t>> ids(label_columns.size());
  std::vector<sdk::LongLabelColumn> labels;
  for (size_t l = 0; l < label_columns.size(); ++l) {
    const size_t d = slots.slot_of_column[label_columns[l]];
    const std::vector<uint32_t>& row_ids = shapes.label_ids[d];
    ids[l].resize(in_order.size());
    for (size_t i = 0; i < in_order.size(); ++i) ids[l][i] = row_ids[in_order[i]];
    labels.push_back({columns[label_columns[l]], ids[l], shape.label_texts[d]});
  }
  std::vector<std::string_view> value_names;
  for (const size_t c : out.value_columns) value_names.push_back(columns[c]);
  auto plan = sdk::PlanWide(shape.nanos, shape.valid_words.data(), labels, value_names);
  if (!plan.ok()) return std::nullopt;
  out.plan = std::move(plan).value();
  for (size_t c = 0; c < out.plan.combos.size(); ++c) {
    out.combo_labels.push_back(out.plan.LabelsOf(c, labels));
  }
  return out;
}

// The agent's wide value fields of the name `cells` holds (slot d), each gathered through the
// answer rows its cells come from.
void GatherWideValues(const AnswerCells& cells, const std::vector<std::string>& columns,
                      const NameSlots& slots, size_t d, const WideAgent& wide,
                      const AgentShape& shape, const std::vector<size_t>& rows,
                      sdk::Frame& frame) {
  const std::vector<size_t>& in_order = shape.InOrder(rows);
  std::vector<size_t> sources;
  for (size_t j = 0; j < wide.plan.order.size(); ++j) {
    const sdk::WidePlan::Value& v = wide.plan.order[j];
    const size_t column = wide.value_columns[v.value];
    if (slots.slot_of_column[column] != d) continue;
    const std::vector<size_t>& long_rows = wide.plan.sources[v.combo];
    sources.resize(long_rows.size());
    for (size_t i = 0; i < long_rows.size(); ++i) {
      sources[i] = long_rows[i] == sdk::kNullRow ? sdk::kNullRow : in_order[long_rows[i]];
    }
    sdk::Field field = cells.FieldOver(columns[column], shape.types[d], sources);
    field.set_labels(wide.combo_labels[v.combo]);
    frame.fields[1 + j] = std::move(field);
  }
}

// The long frame of an agent that stays long, its fields from the name `cells` holds (slot d).
void GatherLongFields(const AnswerCells& cells, const std::vector<std::string>& columns,
                      const NameSlots& slots, size_t d, const AgentShape& shape,
                      const std::vector<size_t>& rows, sdk::Frame& frame) {
  std::optional<size_t> first;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (slots.slot_of_column[c] != d) continue;
    if (first) {
      frame.fields[c] = frame.fields[*first];
      continue;
    }
    frame.fields[c] = cells.FieldOver(columns[c], shape.types[d], shape.InOrder(rows));
    first = c;
  }
}

}  // namespace

std::vector<sdk::Frame> PerAgentFramesFromAnswer(const QueryResponse& response,
                                                 const FrameLoggers& loggers) {
  const MetricsAnswer& answer = *response.answer;
  const std::vector<std::string> columns = FrameColumns(response);
  const NameSlots slots(columns);
  AnswerCells cells;
  const AgentRows groups = GroupAnswerRowsByAgent(answer, cells);
  const size_t agents = groups.agents.size();
  SeriesShapes shapes = ReadShapes(response, slots, groups, cells);

  // The warnings in the order a frame-by-frame build meets them.
  std::stable_sort(shapes.unparsed.begin(), shapes.unparsed.end(),
                   [](const Unparsed& a, const Unparsed& b) {
                     return a.agent != b.agent ? a.agent < b.agent : a.slot < b.slot;
                   });
  for (const auto& u : shapes.unparsed) {
    LogUnparsedTime(loggers, *slots.names[u.slot], u.cell.text, u.cell.error);
  }

  std::vector<std::optional<WideAgent>> wide(agents);
  std::vector<sdk::Frame> frames(agents);
  for (size_t k = 0; k < agents; ++k) {
    wide[k] = PlanAgent(columns, slots, shapes, k, groups.rows[k]);
    std::string name = response.name + " - " + groups.agents[k];
    if (!wide[k]) {
      frames[k].name = std::move(name);
      frames[k].fields.resize(columns.size());
      continue;
    }
    std::optional<sdk::FrameMeta> meta;
    if (k == 0) {
      sdk::Frame first;
      attachMeta(first, response);
      meta = std::move(first.meta);
    }
    frames[k] = sdk::WideFrameWithTimes(std::move(name), "", std::move(meta),
                                        columns[wide[k]->time_column], wide[k]->plan.times);
    frames[k].fields.resize(1 + wide[k]->plan.order.size());
  }

  // One more reading per name that some frame's fields still need; the last name read is
  // still in the cells.
  std::optional<size_t> held;
  if (!slots.names.empty()) held = slots.names.size() - 1;
  for (size_t d = 0; d < slots.names.size(); ++d) {
    bool needed = false;
    for (size_t k = 0; k < agents && !needed; ++k) {
      if (!wide[k]) {
        needed = shapes.agents[k].types[d] != sdk::FieldType::kInt8;
        continue;
      }
      for (const size_t c : wide[k]->value_columns) {
        if (slots.slot_of_column[c] == d && shapes.agents[k].types[d] != sdk::FieldType::kInt8) {
          needed = true;
        }
      }
    }
    if (needed && held != d) {
      cells.Read(answer, *slots.names[d], TextsAreTimes(response, *slots.names[d]));
      held = d;
    }
    for (size_t k = 0; k < agents; ++k) {
      if (wide[k]) {
        GatherWideValues(cells, columns, slots, d, *wide[k], shapes.agents[k], groups.rows[k],
                         frames[k]);
      } else {
        GatherLongFields(cells, columns, slots, d, shapes.agents[k], groups.rows[k], frames[k]);
      }
    }
  }

  if (!frames.empty() && !wide.front()) attachMeta(frames.front(), response);
  for (size_t k = 0; k < agents; ++k) {
    if (wide[k]) {
      loggers.wide.Debug("Converting frame from long to wide format", "frameName",
                         frames[k].name);
      loggers.wide.Debug("Successfully converted frame to wide format", "frameName",
                         frames[k].name, "originalFields", columns.size(), "wideFields",
                         frames[k].fields.size());
    } else {
      frames[k] = convertSingleFrame(std::move(frames[k]), loggers.wide);
    }
    addFieldLabel(frames[k], std::string(kAgentColumn), groups.agents[k]);
  }
  return frames;
}

void addFieldLabel(sdk::Frame& frame, const std::string& key, const std::string& value) {
  for (auto& field : frame.fields) {
    if (field.type() == sdk::FieldType::kTime) continue;
    field.mutable_labels()[key] = value;
  }
}

}  // namespace tessel

