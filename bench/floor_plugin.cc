// The floor of a small host call: a plugin process that does nothing but answer. Started by the
// Go benchmark client in place of the plugin (it prints the same handshake line), it answers
// QueryData with a fixed 100-row-sized frame, CallResource with a fixed 200 and CheckHealth with
// OK, on the same gRPC library and server kind the plugin uses. What the client measures against
// it is gRPC plus the Go client: the part of a call the plugin cannot remove.
//
// FLOOR_HEALTH=own serves grpc.health.v1 Check from a synchronous service of its own instead of
// gRPC's default health service, which runs on threads of gRPC's callback API.
// FLOOR_CQS=N, FLOOR_MIN_POLLERS=N, FLOOR_MAX_POLLERS=N set the synchronous server's options of
// those names (gRPC's defaults: 1, 1, 2).
//
//   bench/goclient/run.sh --binary build/bench_floor_plugin --modes small,resource,health
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "grpc/health/v1/health.grpc.pb.h"
#include "pluginv2/backend.grpc.pb.h"

namespace {

// About the size of the plugin's reply to a 100-row table query.
constexpr size_t kFrameBytes = 6 * 1024;

class Data final : public pluginv2::Data::Service {
 public:
  grpc::Status QueryData(grpc::ServerContext*, const pluginv2::QueryDataRequest* req,
                         pluginv2::QueryDataResponse* reply) override {
    for (const auto& q : req->queries()) {
      pluginv2::DataResponse& r = (*reply->mutable_responses())[q.refid()];
      r.set_status(200);
      r.add_frames(frame_);
    }
    return grpc::Status::OK;
  }

 private:
  const std::string frame_ = std::string(kFrameBytes, 'x');
};

class Resource final : public pluginv2::Resource::Service {
 public:
  grpc::Status CallResource(grpc::ServerContext*, const pluginv2::CallResourceRequest*,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* out) override {
    pluginv2::CallResourceResponse r;
    r.set_code(200);
    r.set_body(R"({"ok":true})");
    out->Write(r);
    return grpc::Status::OK;
  }
};

class Diagnostics final : public pluginv2::Diagnostics::Service {
 public:
  grpc::Status CheckHealth(grpc::ServerContext*, const pluginv2::CheckHealthRequest*,
                           pluginv2::CheckHealthResponse* reply) override {
    reply->set_status(pluginv2::CheckHealthResponse::OK);
    reply->set_message("ok");
    return grpc::Status::OK;
  }
};

class Health final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*,
                     grpc::health::v1::HealthCheckResponse* reply) override {
    reply->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
};

}  // namespace

int main() {
  const char* health_env = std::getenv("FLOOR_HEALTH");
  const bool own_health = health_env != nullptr && std::string_view(health_env) == "own";
  if (!own_health) grpc::EnableDefaultHealthCheckService(true);

  Data data;
  Resource resource;
  Diagnostics diagnostics;
  Health health;
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&data);
  builder.RegisterService(&resource);
  builder.RegisterService(&diagnostics);
  if (own_health) builder.RegisterService(&health);
  for (auto [name, option] : {std::pair{"FLOOR_CQS", grpc::ServerBuilder::NUM_CQS},
                              std::pair{"FLOOR_MIN_POLLERS", grpc::ServerBuilder::MIN_POLLERS},
                              std::pair{"FLOOR_MAX_POLLERS", grpc::ServerBuilder::MAX_POLLERS}}) {
    if (const char* value = std::getenv(name))
      builder.SetSyncServerOption(option, std::atoi(value));
  }
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) return 1;
  if (auto* h = server->GetHealthCheckService()) h->SetServingStatus("plugin", true);
  const std::string line = "1|2|tcp|127.0.0.1:" + std::to_string(port) + "|grpc|\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return 1;
  }
  // The client kills the process when it is done.
  server->Wait();
  return 0;
}
