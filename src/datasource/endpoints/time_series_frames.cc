// Splitting a time-series result into one frame per agent.
#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "datasource/endpoints/time_series.h"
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

// The positions of `rows` in the stable order of the times they give (empty ones first, as
// the earliest instant); nullopt when they are in that order already.
std::optional<std::vector<size_t>> TimeOrder(const AnswerCells& cells,
                                             const std::vector<size_t>& rows) {
  const size_t n = rows.size();
  std::vector<int64_t> when(n);
  std::vector<uint8_t> valid(n);
  for (size_t i = 0; i < n; ++i) {
    const auto t = cells.TimeNanos(rows[i]);
    valid[i] = t.has_value();
    when[i] = t.value_or(0);
  }
  const auto earlier = [&](size_t a, size_t b) {
    if (valid[a] != valid[b]) return valid[a] < valid[b];
    return valid[a] && when[a] < when[b];
  };
  bool in_order = true;
  for (size_t i = 1; i < n && in_order; ++i) in_order = !earlier(i, i - 1);
  if (in_order) return std::nullopt;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), earlier);
  return order;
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

// The requested names once each, in first-requested order; a name requested again shares the
// field of its first request.
struct NameSlots {
  std::vector<const std::string*> names;
  std::vector<size_t> slot_of_column;

  explicit NameSlots(const std::vector<std::string>& columns) {
    std::unordered_map<std::string_view, size_t> slot_of_name;
    for (const auto& c : columns) {
      auto [it, inserted] = slot_of_name.try_emplace(c, names.size());
      if (inserted) names.push_back(&c);
      slot_of_column.push_back(it->second);
    }
  }
};

// What one reading of every name tells of an agent's long frame without building it.
struct AgentShape {
  std::vector<sdk::FieldType> types;  // per name; Int8 where none of the agent's rows has a cell
  // The agent's rows in the stable time order of its first time field (empty times first);
  // empty while they are in that order as listed.
  std::vector<size_t> sorted;
  bool ordered = false;
  // The first time field in that order: nanoseconds and validity bits.
  std::vector<int64_t> nanos;
  std::vector<uint64_t> valid_words;
  // Per name read as text: the text of each label id.
  std::vector<std::vector<std::string_view>> label_texts;

  const std::vector<size_t>& InOrder(const std::vector<size_t>& listed) const {
    return sorted.empty() ? listed : sorted;
  }
};

struct Unparsed {
  uint32_t agent;
  size_t slot;
  AnswerCells::Unparsed cell;
};

// Every agent's shape, the label id of every row under each name that is text for some agent
// (ids are the row's agent's own), and the texts read as times that did not parse.
struct SeriesShapes {
  std::vector<AgentShape> agents;
  std::vector<std::vector<uint32_t>> label_ids;
  std::vector<Unparsed> unparsed;
};

// The first time field decides the agent's row order; its cells are what `cells` holds now.
void OrderByTime(const AnswerCells& cells, const std::vector<size_t>& rows, AgentShape& shape) {
  shape.ordered = true;
  if (auto order = TimeOrder(cells, rows)) {
    shape.sorted.reserve(rows.size());
    for (const size_t p : *order) shape.sorted.push_back(rows[p]);
  }
  const std::vector<size_t>& in_order = shape.InOrder(rows);
  shape.nanos.resize(in_order.size());
  shape.valid_words.assign((in_order.size() + 63) / 64, 0);
  for (size_t i = 0; i < in_order.size(); ++i) {
    const auto t = cells.TimeNanos(in_order[i]);
    shape.nanos[i] = t.value_or(0);
    if (t) shape.valid_words[i >> 6] |= uint64_t{1} << (i & 63);
  }
}

// Label ids of the agent's rows under the name `cells` holds; a row without a text has none.
void InternLabels(const AnswerCells& cells, const std::vector<size_t>& rows,
                  std::vector<uint32_t>& ids, std::vector<std::string_view>& texts,
                  std::unordered_map<std::string_view, uint32_t>& id_of) {
  id_of.clear();
  for (const size_t r : rows) {
    const std::optional<std::string_view> text = cells.TextOf(r);
    if (!text) {
      ids[r] = sdk::kNullLabelId;
      continue;
    }
    auto [it, inserted] = id_of.try_emplace(*text, static_cast<uint32_t>(texts.size()));
    if (inserted) texts.push_back(*text);
    ids[r] = it->second;
  }
}

// Reads every name once, in first-requested order.
SeriesShapes ReadShapes(const QueryResponse& response, const NameSlots& slots,
                        const AgentRows& groups, AnswerCells& cells) {
  const MetricsAnswer& answer = *response.answer;
  const size_t agents = groups.agents.size();
  SeriesShapes out;
  out.agents.resize(agents);
  for (AgentShape& a : out.agents) {
    a.types.resize(slots.names.size(), sdk::FieldType::kInt8);
    a.label_texts.resize(slots.names.size());
  }
  out.label_ids.resize(slots.names.size());
  std::unordered_map<std::string_view, uint32_t> id_of;
  for (size_t d = 0; d < slots.names.size(); ++d) {
    const std::string& name = *slots.names[d];
    cells.Read(answer, name, TextsAreTimes(response, name));
    for (const auto& u : cells.unparsed()) {
      out.unparsed.push_back({groups.agent_of_row[u.row], d, u});
    }
    if (!cells.found()) continue;
    for (size_t k = 0; k < agents; ++k) {
      const std::vector<size_t>& rows = groups.rows[k];
      AgentShape& a = out.agents[k];
      a.types[d] = cells.TypeOf(rows).value_or(sdk::FieldType::kInt8);
      if (a.types[d] == sdk::FieldType::kTime && !a.ordered) OrderByTime(cells, rows, a);
      if (a.types[d] == sdk::FieldType::kString) {
        if (out.label_ids[d].empty()) out.label_ids[d].resize(answer.rows);
        InternLabels(cells, rows, out.label_ids[d], a.label_texts[d], id_of);
      }
    }
  }
  return out;
}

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
