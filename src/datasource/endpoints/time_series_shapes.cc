#include "datasource/endpoints/time_series_shapes.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>

#include "datasource/endpoints/frames.h"
#include "sdk/frame/wide.h"

namespace tessel {
namespace {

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
                  absl::flat_hash_map<std::string_view, uint32_t>& id_of) {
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

}  // namespace

NameSlots::NameSlots(const std::vector<std::string>& columns) {
  std::unordered_map<std::string_view, size_t> slot_of_name;
  for (const auto& c : columns) {
    auto [it, inserted] = slot_of_name.try_emplace(c, names.size());
    if (inserted) names.push_back(&c);
    slot_of_column.push_back(it->second);
  }
}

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
  // Every label cell is looked up once: an open-addressing table with a fast hash for short
  // texts, not a node per entry.
  absl::flat_hash_map<std::string_view, uint32_t> id_of;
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

}  // namespace tessel
