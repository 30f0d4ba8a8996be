#include "sdk/serve/internal/plugin_server.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <utility>

namespace sdk::serve {

PluginServer::PluginServer(const ServeOptions& options, const Logger& logger,
                           const ServerConfig& config, std::function<void()> on_shutdown)
    : config_(config),
      instances_(options.factory,
                 Context(logger).WithCancel([stopping = stopping_] { return stopping->load(); })),
      env_{logger, &instances_, &counters_},
      controller_(std::move(on_shutdown)) {}

Result<std::unique_ptr<PluginServer>> PluginServer::Start(const ServeOptions& options,
                                                          const Logger& logger,
                                                          const ServerConfig& config,
                                                          std::function<void()> on_shutdown) {
  if (!options.factory) return Error("no instance factory given");
  std::unique_ptr<PluginServer> server(
      new PluginServer(options, logger, config, std::move(on_shutdown)));

  // gRPC's locks are abseil's, and the system's abseil tracks lock order for deadlock reports
  // on every lock (a graph update per acquisition): a debugging aid, a few per cent of every
  // call's CPU. Process-wide; set before any gRPC thread runs.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &server->port_);
  builder.SetMaxReceiveMessageSize(config.max_receive_bytes);
  builder.SetMaxSendMessageSize(-1);
  builder.RegisterService(&server->data_);
  builder.RegisterService(&server->resource_);
  builder.RegisterService(&server->diagnostics_);
  builder.RegisterService(&server->stream_);
  builder.RegisterService(&server->controller_);
  builder.RegisterService(&server->health_);
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || server->port_ == 0) {
    server->stopped_ = true;
    return Error("could not start the gRPC server on 127.0.0.1");
  }
  return server;
}

PluginServer::~PluginServer() { Stop(); }

void PluginServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_->store(true);
  health_.SetNotServing();
  server_->Shutdown(std::chrono::system_clock::now() + config_.stop_grace);
  server_->Wait();
}

}  // namespace sdk::serve
