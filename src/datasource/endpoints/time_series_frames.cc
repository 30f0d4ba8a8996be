// Splitting a time-series result into one frame per agent.
#include <unordered_map>

#include "datasource/endpoints/time_series.h"

namespace tessel {

constexpr std::string_view kAgentColumn = "originnode";

std::vector<sdk::Frame> getPerAgentTimeSeriesFrames(const QueryResponse& response,
                                                    const RowSet& rows,
                                                    const FrameLoggers& loggers) {
  // The agent of a row is its text "originnode" value (the later column wins, as for any
  // cell); rows without one belong to the agent "".
  std::vector<const Column*> agent_columns;
  for (const auto& c : rows.columns()) {
    if (c.name == kAgentColumn) agent_columns.push_back(&c);
  }
  std::vector<std::string> agents;
  std::vector<std::vector<size_t>> agent_rows;
  std::unordered_map<std::string_view, size_t> agent_index;
  for (size_t r = 0; r < rows.row_count(); ++r) {
    std::string_view agent;
    for (auto it = agent_columns.rbegin(); it != agent_columns.rend(); ++it) {
      if ((*it)->IsValid(r)) {
        if ((*it)->kind == CellKind::kString) agent = (*it)->texts[r];
        break;
      }
    }
    // try_emplace: a row of an agent already seen must not allocate a map node.
    auto [it, inserted] = agent_index.try_emplace(agent, agents.size());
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
  frames.reserve(agents.size());
  for (size_t k = 0; k < agents.size(); ++k) {
    frames.push_back(buildFrame(response, response.name + " - " + agents[k], rows, agent_rows[k],
                                false, columns, kAgentColumn, loggers));
  }
  if (!frames.empty()) attachMeta(frames.front(), response);

  frames = ConvertToWideFormat(std::move(frames), loggers.wide);
  for (size_t k = 0; k < frames.size() && k < agents.size(); ++k) {
    addFieldLabel(frames[k], std::string(kAgentColumn), agents[k]);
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
