// A gateway answer read the two ways the data source can read it: by the wire reader and into
// rows, for tests that hold one path against the other.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "datasource/gateway/metrics_wire.h"
#include "support/proto_decoders.h"
#include "v1/metrics.pb.h"

namespace ds_testing {

struct AnswerBothWays {
  std::optional<tessel::MetricsAnswer> answer;  // nullopt: the wire reader refused the bytes
  tessel::MetricsRows rows;
};

inline AnswerBothWays ReadBothWays(tessel::v1::MetricsResponse message) {
  auto shared = std::make_shared<const tessel::v1::MetricsResponse>(std::move(message));
  auto answer =
      tessel::ReadMetricsAnswer(std::make_shared<const std::string>(shared->SerializeAsString()));
  AnswerBothWays out{std::nullopt, tessel::MetricsRowsFromProto(shared)};
  if (answer.ok()) out.answer = std::move(answer).value();
  return out;
}

}  // namespace ds_testing
