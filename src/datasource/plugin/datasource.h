// The datasource instance: one per data source configured in the host, built from its settings
// and read-only afterwards (the instance manager of handlers.h keeps them). Its handlers tag
// each call with a request id, run it inside the fault guard and hand it to the dispatcher, the
// resource router or the health check; publishing to a stream is refused.
#pragma once

#include <memory>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/query_resolver.h"
#include "datasource/frames/result_bound.h"
#include "sdk/backend/call_resource.h"
#include "sdk/backend/check_health.h"
#include "sdk/backend/instance_manager.h"
#include "sdk/backend/query_data.h"
#include "sdk/backend/settings.h"
#include "sdk/backend/stream.h"
#include "sdk/resource/router.h"

namespace tessel {

inline constexpr const char* kPluginId = "larchwood-varnholt-datasource";

class TesselDatasource {
 public:
  TesselDatasource(Configuration configuration, std::shared_ptr<const sdk::resource::Router> router,
                   std::shared_ptr<const DataQueryResolver> resolver, sdk::Logger process_logger)
      : configuration_(std::move(configuration)),
        resource_handler_(std::move(router)),
        data_query_resolver_(std::move(resolver)),
        process_logger_(std::move(process_logger)) {}

  sdk::Result<std::optional<sdk::QueryDataResponse>> QueryData(const sdk::Context& ctx,
                                                               const sdk::QueryDataRequest& req);
  sdk::Status CallResource(const sdk::Context& ctx, const sdk::CallResourceRequest& req,
                           sdk::CallResourceResponseSender& sender);
  sdk::Result<sdk::CheckHealthResult> CheckHealth(const sdk::Context& ctx,
                                                  const sdk::CheckHealthRequest& req);
  sdk::Result<sdk::SubscribeStreamResponse> SubscribeStream(const sdk::Context& ctx,
                                                            const sdk::SubscribeStreamRequest& req);
  sdk::Status RunStream(const sdk::Context& ctx, const sdk::RunStreamRequest& req,
                        sdk::StreamSender& sender);
  // Nobody may publish to the data source's streams.
  sdk::Result<sdk::PublishStreamResponse> PublishStream(const sdk::Context& ctx,
                                                        const sdk::PublishStreamRequest& req);

  const DataQueryResolver& resolver() const { return *data_query_resolver_; }

 private:
  Configuration configuration_;
  std::shared_ptr<const sdk::resource::Router> resource_handler_;
  std::shared_ptr<const DataQueryResolver> data_query_resolver_;
  sdk::Logger process_logger_;
};

// The instance factory. ctx carries the process-wide logger. `bound` limits each query's
// result (the plugin-level settings, read once at start).
sdk::Result<std::shared_ptr<TesselDatasource>> NewTesselDatasource(
    const sdk::Context& ctx, const sdk::DataSourceInstanceSettings& settings,
    const ResultBound& bound);
sdk::Result<std::shared_ptr<TesselDatasource>> NewTesselDatasource(
    const sdk::Context& ctx, const sdk::DataSourceInstanceSettings& settings);

// The factory the instance manager calls, with the process's result bound.
sdk::InstanceFactory<TesselDatasource> TesselDatasourceFactory(ResultBound bound);

}  // namespace tessel
