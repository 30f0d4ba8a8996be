// The situations table: one row per situation event.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "datasource/domain/records.h"
#include "datasource/domain/source_errors.h"
#include "datasource/frames/query_result.h"
#include "datasource/frames/result_bound.h"
#include "sdk/frame/frame.h"
#include "sdk/json/value.h"

namespace tessel {

// The size of the table, as EstimateResultSize gives it for an answer.
ResultSize EstimateSituationsSize(const std::vector<SituationEvent>& events);

// The "situations" frame: Status, Atomize, Node, Result, Name, LocalTimestamp (a time),
// Sitcount (a signed 64-bit integer), Type and Originnode, a row per event in order, with the
// meta; one empty frame with the meta when there are no events.
std::vector<sdk::Frame> SituationFrames(const std::vector<SituationEvent>& events,
                                        const sdk::json::Value& custom,
                                        const std::optional<PerSourceErrors>& per_source_errors);

// The situations query's result: the events and the envelope's debug data and per-server
// errors.
class SituationsResult final : public QueryResult {
 public:
  SituationsResult(std::vector<SituationEvent> events, sdk::json::Value custom,
                   PerSourceErrors per_source_errors)
      : events_(std::move(events)),
        custom_(std::move(custom)),
        per_source_errors_(std::move(per_source_errors)) {}

  ResultSize EstimateSize() const override { return EstimateSituationsSize(events_); }
  uint64_t ReservedForFrames() const override { return 0; }
  sdk::Result<std::vector<sdk::Frame>> BuildFrames(const FrameLoggers&, FrameBudget*,
                                                   const FrameOptions&) const override {
    return SituationFrames(events_, custom_, per_source_errors_);
  }

 private:
  std::vector<SituationEvent> events_;
  sdk::json::Value custom_;
  std::optional<PerSourceErrors> per_source_errors_;
};

}  // namespace tessel
