// PluginServer: the gRPC server the host talks to, listening on 127.0.0.1 at a port the
// system picks, with every service the host calls registered and the standard health check
// reporting "plugin" as SERVING. Serve() wraps it with the handshake and signal handling;
// tests use it directly.
//
// Calls are served by a CallLoop (call_loop.h): each runs on the thread that received it, at
// most max_concurrent_calls at once.
// Start and Stop are called from one controlling thread.
#pragma once

#include <grpcpp/server.h>

#include <chrono>
#include <functional>
#include <memory>

#include "grpc/health/v1/health.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"
#include "pluginv2/controller.grpc.pb.h"
#include "sdk/core/result.h"
#include "sdk/log/log.h"
#include "sdk/serve/internal/call_loop.h"
#include "sdk/serve/internal/grpc_services.h"
#include "sdk/serve/internal/health_service.h"
#include "sdk/serve/internal/metrics.h"
#include "sdk/serve/internal/raw_data_service.h"
#include "sdk/serve/serve_options.h"

namespace sdk::serve {

struct ServerConfig {
  // Largest request the server accepts; gRPC's own default (4 MiB) is too small for large
  // resource bodies. Replies are not limited.
  int max_receive_bytes = 16 * 1024 * 1024;
  // How long running calls may go on after a stop before they are cancelled.
  std::chrono::milliseconds stop_grace{300};
  // How many calls may run the plugin's handlers at once; later ones wait for a place, in
  // the order they came. Each running call holds a thread, mostly waiting on a downstream
  // service.
  int max_concurrent_calls = 64;
};

class PluginServer {
 public:
  // Starts serving. on_shutdown runs on a serving thread when the host calls Shutdown; it should
  // make the controlling thread call Stop().
  static Result<std::unique_ptr<PluginServer>> Start(const ServeOptions& options,
                                                     const Logger& logger,
                                                     const ServerConfig& config,
                                                     std::function<void()> on_shutdown);
  ~PluginServer();

  PluginServer(const PluginServer&) = delete;
  PluginServer& operator=(const PluginServer&) = delete;

  int port() const { return port_; }
  // Calls waiting for a place among the max_concurrent_calls.
  int queued_calls() const { return loop_->queued(); }

  // Stops accepting calls, lets running calls finish for the grace period, cancels those
  // still running and waits until all have returned. Idempotent.
  void Stop();

 private:
  struct Methods;

  PluginServer(const ServeOptions& options, const Logger& logger, const ServerConfig& config,
               std::function<void()> on_shutdown);

  const ServerConfig config_;
  CallCounters counters_;
  HealthService health_;
  CallEnv env_;
  RawDataService data_;
  pluginv2::Resource::AsyncService resource_;
  pluginv2::Diagnostics::AsyncService diagnostics_;
  pluginv2::Stream::AsyncService stream_;
  plugin::GRPCController::AsyncService controller_;
  grpc::health::v1::Health::AsyncService health_service_;
  std::unique_ptr<Methods> methods_;
  // Destroyed before the services and methods its calls use; the loop goes after the server.
  std::unique_ptr<CallLoop> loop_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  bool stopped_ = false;
};

}  // namespace sdk::serve
