// What one reading of each requested name tells of every agent's long frame, without
// building it: field types, time order and time field, label ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/endpoints/answer_fields.h"
#include "datasource/endpoints/query_response.h"
#include "datasource/endpoints/time_series.h"
#include "sdk/frame/frame.h"

namespace tessel {

// The requested names once each, in first-requested order; a name requested again shares the
// field of its first request.
struct NameSlots {
  std::vector<const std::string*> names;
  std::vector<size_t> slot_of_column;

  explicit NameSlots(const std::vector<std::string>& columns);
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

// A text read as a time that did not parse, with the agent and name it belongs to.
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

// Reads every name once, in first-requested order; `cells` is left holding the last one.
SeriesShapes ReadShapes(const QueryResponse& response, const NameSlots& slots,
                        const AgentRows& groups, AnswerCells& cells);

}  // namespace tessel
