// The floor of a small host call: a plugin process that does nothing but answer. Started by the
// Go benchmark client in place of the plugin (it prints the same handshake line), it answers
// QueryData with a fixed 100-row-sized frame, CallResource with a fixed 200 and CheckHealth with
// OK, on the same gRPC library and server kind the plugin uses. What the client measures against
// it is gRPC plus the Go client: the part of a call the plugin cannot remove.
//
// FLOOR_HEALTH=own serves grpc.health.v1 Check from a synchronous service of its own instead of
// gRPC's default health service, which runs on threads of gRPC's callback API.
// FLOOR_FETCH=1 makes each call make the gateway request the Go client's direct request makes
// (QueryData: POST "{}" to /api/v1/metrics; CallResource: GET /applications; CheckHealth: GET
// /health, under the data source's URL from the call) with plain blocking libcurl on a
// kept-alive handle per thread: the floor of a call that makes one gateway request.
// FLOOR_UNIX=PATH listens on a unix socket at PATH instead of 127.0.0.1.
// FLOOR_CQS=N, FLOOR_MIN_POLLERS=N, FLOOR_MAX_POLLERS=N set the synchronous server's options of
// those names (gRPC's defaults: 1, 1, 2).
//
//   bench/goclient/run.sh --binary build/bench_floor_plugin --modes small,resource,health
#include <curl/curl.h>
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

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One blocking request on this thread's kept-alive handle; false when it fails.
bool Fetch(const pluginv2::PluginContext& pc, const char* path, bool post) {
  struct Handle {
    CURL* e = curl_easy_init();
    ~Handle() { curl_easy_cleanup(e); }
  };
  thread_local Handle h;
  const std::string url = pc.datasourceinstancesettings().url() + path;
  curl_easy_setopt(h.e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.e, CURLOPT_WRITEFUNCTION, &Discard);
  if (post) {
    curl_easy_setopt(h.e, CURLOPT_POSTFIELDS, "{}");
  } else {
    curl_easy_setopt(h.e, CURLOPT_HTTPGET, 1L);
  }
  return curl_easy_perform(h.e) == CURLE_OK;
}

bool FetchOn() { return std::getenv("FLOOR_FETCH") != nullptr; }

// About the size of the plugin's reply to a 100-row table query.
constexpr size_t kFrameBytes = 6 * 1024;

class Data final : public pluginv2::Data::Service {
 public:
  grpc::Status QueryData(grpc::ServerContext*, const pluginv2::QueryDataRequest* req,
                         pluginv2::QueryDataResponse* reply) override {
    if (fetch_ && !Fetch(req->plugincontext(), "/api/v1/metrics", true)) {
      return {grpc::StatusCode::UNAVAILABLE, "gateway request failed"};
    }
    for (const auto& q : req->queries()) {
      pluginv2::DataResponse& r = (*reply->mutable_responses())[q.refid()];
      r.set_status(200);
      r.add_frames(frame_);
    }
    return grpc::Status::OK;
  }

 private:
  const bool fetch_ = FetchOn();
  const std::string frame_ = std::string(kFrameBytes, 'x');
};

class Resource final : public pluginv2::Resource::Service {
 public:
  grpc::Status CallResource(grpc::ServerContext*, const pluginv2::CallResourceRequest* req,
                            grpc::ServerWriter<pluginv2::CallResourceResponse>* out) override {
    if (fetch_ && !Fetch(req->plugincontext(), "/applications", false)) {
      return {grpc::StatusCode::UNAVAILABLE, "gateway request failed"};
    }
    pluginv2::CallResourceResponse r;
    r.set_code(200);
    r.set_body(R"({"ok":true})");
    out->Write(r);
    return grpc::Status::OK;
  }

 private:
  const bool fetch_ = FetchOn();
};

class Diagnostics final : public pluginv2::Diagnostics::Service {
 public:
  grpc::Status CheckHealth(grpc::ServerContext*, const pluginv2::CheckHealthRequest* req,
                           pluginv2::CheckHealthResponse* reply) override {
    if (fetch_ && !Fetch(req->plugincontext(), "/health", false)) {
      return {grpc::StatusCode::UNAVAILABLE, "gateway request failed"};
    }
    reply->set_status(pluginv2::CheckHealthResponse::OK);
    reply->set_message("ok");
    return grpc::Status::OK;
  }

 private:
  const bool fetch_ = FetchOn();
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
  const char* unix_path = std::getenv("FLOOR_UNIX");
  if (unix_path != nullptr) {
    builder.AddListeningPort(std::string("unix:") + unix_path, grpc::InsecureServerCredentials());
  } else {
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  }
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
  if (!server || (port == 0 && unix_path == nullptr)) return 1;
  if (auto* h = server->GetHealthCheckService()) h->SetServingStatus("plugin", true);
  const std::string line = unix_path != nullptr
                               ? "1|2|unix|" + std::string(unix_path) + "|grpc|\n"
                               : "1|2|tcp|127.0.0.1:" + std::to_string(port) + "|grpc|\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return 1;
  }
  // The client kills the process when it is done.
  server->Wait();
  return 0;
}
