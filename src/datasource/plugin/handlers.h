// The handlers of the host's calls: each finds the data source instance the call names (built
// by the instance manager on first use and again when the settings change) and hands the call
// to it. A call whose instance cannot be built fails with the factory's error.
#pragma once

#include "datasource/plugin/datasource.h"
#include "sdk/backend/call_resource.h"
#include "sdk/backend/check_health.h"
#include "sdk/backend/instance_manager.h"
#include "sdk/backend/query_data.h"
#include "sdk/backend/stream.h"

namespace tessel {

using TesselInstances = sdk::InstanceManager<TesselDatasource>;

class TesselHandlers final : public sdk::QueryDataHandler,
                             public sdk::CallResourceHandler,
                             public sdk::CheckHealthHandler,
                             public sdk::StreamHandler {
 public:
  // `instances` must outlive the handlers.
  explicit TesselHandlers(TesselInstances* instances) : instances_(instances) {}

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
  sdk::Result<sdk::PublishStreamResponse> PublishStream(
      const sdk::Context& ctx, const sdk::PublishStreamRequest& req) override;

 private:
  TesselInstances* const instances_;
};

}  // namespace tessel
