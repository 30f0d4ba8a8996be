// A query's result before its frames are built, in the shape its endpoint chose: what the
// dispatcher holds against the result bound and the memory budget, then turns into frames.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "datasource/frames/query_response.h"
#include "datasource/frames/result_bound.h"
#include "datasource/gateway/post_proto.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace tessel {

class QueryResult {
 public:
  virtual ~QueryResult() = default;

  // The size the frames would have, checked before any is built.
  virtual ResultSize EstimateSize() const = 0;
  // Bytes of the memory budget already held for the frames (the gateway answer reserves as
  // much again as its own bytes when it arrives).
  virtual uint64_t ReservedForFrames() const = 0;
  // The frames; with a budget, the shapes the estimate cannot see are admitted to it first.
  virtual sdk::Result<std::vector<sdk::Frame>> BuildFrames(const FrameLoggers& loggers,
                                                           FrameBudget* budget,
                                                           const FrameOptions& options) const = 0;
};

// How a gateway answer is shown: TableFrames, TimeSeriesFrames or AgentTimeSeriesFrames.
using AnswerShape = sdk::Result<std::vector<sdk::Frame>> (*)(const QueryResponse& response,
                                                             const FrameLoggers& loggers,
                                                             FrameBudget* budget,
                                                             const FrameOptions& options);

// The result of a gateway query: its answer, shown in the shape the endpoint gave.
class AnswerResult final : public QueryResult {
 public:
  AnswerResult(QueryResponse response, AnswerShape shape)
      : response_(std::move(response)), shape_(shape) {}

  ResultSize EstimateSize() const override { return EstimateResultSize(response_); }
  uint64_t ReservedForFrames() const override {
    const auto& answer = response_.answer;
    if (!answer || !answer->bytes) return 0;
    return answer->bytes->size() * (kMemoryPerAnswerByte - 1);
  }
  sdk::Result<std::vector<sdk::Frame>> BuildFrames(const FrameLoggers& loggers, FrameBudget* budget,
                                                   const FrameOptions& options) const override {
    return shape_(response_, loggers, budget, options);
  }

  const QueryResponse& response() const { return response_; }

 private:
  QueryResponse response_;
  AnswerShape shape_;
};

}  // namespace tessel
