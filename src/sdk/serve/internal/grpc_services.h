// The gRPC services the host calls: pluginv2 Data, Resource, Diagnostics and Stream, and the
// host's process controller (Shutdown). Each call is turned into the plugin layer's request,
// given a Context (process logger tagged with the endpoint, the call's cancellation, user and
// forwardable headers) and handed to the data source's instance; the answer goes back in the
// protocol's form.
//
// Every handler is a fault boundary: an error from the instance, or an exception escaping it,
// fails that call alone with status UNKNOWN; the process keeps serving. Services are
// stateless beyond the shared, thread-safe CallEnv, so gRPC may run calls concurrently.
#pragma once

#include <functional>
#include <optional>

#include "pluginv2/backend.grpc.pb.h"
#include "pluginv2/controller.grpc.pb.h"
#include "sdk/log/log.h"
#include "sdk/serve/internal/instances.h"
#include "sdk/serve/internal/metrics.h"

namespace sdk::serve {

// What every call needs; outlives the services.
struct CallEnv {
  Logger logger;
  InstanceManager* instances;
  CallCounters* counters;
};

// Runs one QueryData call up to the data source's answer, which `write` turns into the reply
// (its error fails the call).
using QueryDataWriter = std::function<Status(Result<std::optional<QueryDataResponse>> answer)>;
grpc::Status RunQueryData(const CallEnv& env, grpc::ServerContext* sc,
                          const pluginv2::QueryDataRequest& req, const QueryDataWriter& write);

class ResourceService final : public pluginv2::Resource::Service {
 public:
  explicit ResourceService(const CallEnv* env) : env_(env) {}
  grpc::Status CallResource(grpc::ServerContext* sc, const pluginv2::CallResourceRequest* req,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) override;

 private:
  const CallEnv* env_;
};

class DiagnosticsService final : public pluginv2::Diagnostics::Service {
 public:
  explicit DiagnosticsService(const CallEnv* env) : env_(env) {}
  grpc::Status CheckHealth(grpc::ServerContext* sc, const pluginv2::CheckHealthRequest* req,
                           pluginv2::CheckHealthResponse* reply) override;
  grpc::Status CollectMetrics(grpc::ServerContext* sc, const pluginv2::CollectMetricsRequest* req,
                              pluginv2::CollectMetricsResponse* reply) override;

 private:
  const CallEnv* env_;
};

class StreamService final : public pluginv2::Stream::Service {
 public:
  explicit StreamService(const CallEnv* env) : env_(env) {}
  grpc::Status SubscribeStream(grpc::ServerContext* sc, const pluginv2::SubscribeStreamRequest* req,
                               pluginv2::SubscribeStreamResponse* reply) override;
  grpc::Status RunStream(grpc::ServerContext* sc, const pluginv2::RunStreamRequest* req,
                         grpc::ServerWriter<pluginv2::StreamPacket>* writer) override;
  grpc::Status PublishStream(grpc::ServerContext* sc, const pluginv2::PublishStreamRequest* req,
                             pluginv2::PublishStreamResponse* reply) override;

 private:
  const CallEnv* env_;
};

// Answers Shutdown, then lets `on_shutdown` stop the server: the server cannot be stopped from
// inside one of its own calls, since stopping waits for running calls to end.
class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::function<void()> on_shutdown)
      : on_shutdown_(std::move(on_shutdown)) {}
  grpc::Status Shutdown(grpc::ServerContext* sc, const plugin::Empty* req,
                        plugin::Empty* reply) override;

 private:
  std::function<void()> on_shutdown_;
};

}  // namespace sdk::serve
