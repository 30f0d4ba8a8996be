// The query dispatcher: runs every data query of a QueryData call through the endpoint
// registered for its query type and collects one answer per refId. Also answers the host's
// stream calls, for which no endpoint exists.
//
// Filled while the instance is built and read-only afterwards; calls may run concurrently.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/query_endpoint.h"
#include "datasource/frames/query_response.h"
#include "datasource/frames/result_bound.h"
#include "sdk/backend/query_data.h"
#include "sdk/backend/stream.h"

namespace tessel {

class DataQueryResolver {
 public:
  // `process_logger` is the process-wide logger frame building writes through; `bound` limits
  // each query's result.
  DataQueryResolver(Configuration configuration, const sdk::Logger& process_logger,
                    ResultBound bound = {})
      : configuration_(std::move(configuration)), loggers_(process_logger), bound_(bound) {}

  // Stores the endpoint under its query type, replacing any endpoint stored there.
  void AddQueryEndpoint(std::shared_ptr<const DataQueryEndpointHandler> endpoint);

  // No response and no error when the call carries no user; the plugin layer then fails it.
  sdk::Result<std::optional<sdk::QueryDataResponse>> HandleDataQueries(
      const sdk::Context& ctx, const sdk::QueryDataRequest& req) const;

  sdk::Result<sdk::SubscribeStreamResponse> IsStreamingAllowed(
      const sdk::Context& ctx, const sdk::SubscribeStreamRequest& req) const;
  sdk::Status StreamData(const sdk::Context& ctx, const sdk::RunStreamRequest& req,
                         sdk::StreamSender& sender) const;

  const std::map<std::string, std::shared_ptr<const DataQueryEndpointHandler>>& query_handlers()
      const {
    return query_handlers_;
  }

 private:
  sdk::DataResponse AnswerQuery(const sdk::Context& ctx, const sdk::DataQuery& query,
                                const sdk::User& user) const;

  Configuration configuration_;
  FrameLoggers loggers_;
  ResultBound bound_;
  std::map<std::string, std::shared_ptr<const DataQueryEndpointHandler>> query_handlers_;
};

}  // namespace tessel
