// The datasource instance: one per data source configured in the host, built from its settings
// and read-only afterwards. Its five handlers tag each call with a request id, run it inside the
// fault guard and hand it to the dispatcher, the resource router or the health check; publishing
// to a stream gets the plugin layer's refusal.
#pragma once

#include <memory>

#include "datasource/config/configuration.h"
#include "datasource/endpoints/query_resolver.h"
#include "datasource/frames/result_bound.h"
#include "sdk/backend/instance.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/resource/router.h"

namespace tessel {

inline constexpr const char* kPluginId = "larchwood-varnholt-datasource";

class TesselDatasource : public sdk::Instance {
 public:
  TesselDatasource(Configuration configuration, std::shared_ptr<const sdk::resource::Router> router,
                   std::shared_ptr<const DataQueryResolver> resolver, sdk::Logger process_logger)
      : configuration_(std::move(configuration)),
        resourceHandler_(std::move(router)),
        dataQueryResolver_(std::move(resolver)),
        process_logger_(std::move(process_logger)) {}

  sdk::Result<std::optional<sdk::QueryDataResponse>> QueryData(
      const sdk::Context& ctx, const sdk::QueryDataRequest& req) override;
  sdk::Status CallResource(const sdk::Context& ctx, const sdk::CallResourceRequest& req,
                           sdk::CallResourceResponseSender& sender) override;
  sdk::Result<sdk::CheckHealthResult> CheckHealth(const sdk::Context& ctx,
                                                  const sdk::CheckHealthRequest& req) override;
  sdk::Result<sdk::SubscribeStreamResponse> SubscribeStream(
      const sdk::Context& ctx, const sdk::SubscribeStreamRequest& req) override;
  sdk::Status RunStream(const sdk::Context& ctx, const sdk::RunStreamRequest& req,
                        sdk::StreamSender& sender) override;

  const DataQueryResolver& resolver() const { return *dataQueryResolver_; }

 private:
  Configuration configuration_;
  std::shared_ptr<const sdk::resource::Router> resourceHandler_;
  std::shared_ptr<const DataQueryResolver> dataQueryResolver_;
  sdk::Logger process_logger_;
};

// The instance factory. ctx carries the process-wide logger. `bound` limits each query's
// result (the plugin-level settings, read once at start).
// `buffers` (may be null) lends the large buffers of queries: answer bodies and frame fields.
sdk::Result<std::shared_ptr<sdk::Instance>> NewTesselDatasource(
    const sdk::Context& ctx, const sdk::DataSourceInstanceSettings& settings,
    const ResultBound& bound, sdk::BufferPool* buffers = nullptr);
sdk::Result<std::shared_ptr<sdk::Instance>> NewTesselDatasource(
    const sdk::Context& ctx, const sdk::DataSourceInstanceSettings& settings);

// The factory the plugin layer calls, with the process's result bound and buffer pool (which
// must outlive every instance).
sdk::InstanceFactory TesselDatasourceFactory(ResultBound bound, sdk::BufferPool* buffers = nullptr);

}  // namespace tessel
