#include "sdk/serve/internal/grpc_services.h"

#include <charconv>
#include <exception>
#include <string>
#include <utility>

#include "sdk/serve/internal/convert.h"

namespace sdk::serve {
namespace {

// An error nobody classified stays UNKNOWN, as a plain error of Go's SDK does.
grpc::Status Failed(const Error& error) {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  switch (error.code()) {
    case ErrorCode::kUnknown:
      break;
    case ErrorCode::kCancelled:
      code = grpc::StatusCode::CANCELLED;
      break;
    case ErrorCode::kDeadlineExceeded:
      code = grpc::StatusCode::DEADLINE_EXCEEDED;
      break;
    case ErrorCode::kInvalidArgument:
      code = grpc::StatusCode::INVALID_ARGUMENT;
      break;
    case ErrorCode::kUnavailable:
      code = grpc::StatusCode::UNAVAILABLE;
      break;
    case ErrorCode::kInternal:
      code = grpc::StatusCode::INTERNAL;
      break;
  }
  return grpc::Status(code, error.message());
}

// Runs one host call and counts its outcome. Nothing may escape into gRPC's thread: a fault
// the instance let through fails this call only.
template <typename Fn>
grpc::Status RunCounted(const CallEnv& env, Method method, Fn&& fn) {
  grpc::Status status;
  try {
    status = fn();
  } catch (const std::exception& e) {
    status = grpc::Status(grpc::StatusCode::UNKNOWN, std::string("panic: ") + e.what());
  } catch (...) {
    status = grpc::Status(grpc::StatusCode::UNKNOWN, "panic: unknown fault");
  }
  env.counters->Record(method, status.ok());
  return status;
}

// The administrator's response limit, which Grafana hands every call in its configuration: a
// decimal byte count, "0" when unset. Anything unreadable counts as unset, as in Go's SDK.
int64_t ResponseLimit(const PluginContext& pc) {
  auto it = pc.grafana_config.find("GF_RESPONSE_LIMIT");
  if (it == pc.grafana_config.end()) return 0;
  const std::string& text = it->second;
  const char* first = text.data();
  if (!text.empty() && text.front() == '+') ++first;
  int64_t bytes = 0;
  auto [end, ec] = std::from_chars(first, text.data() + text.size(), bytes);
  if (ec != std::errc() || end != text.data() + text.size() || first == end) return 0;
  return bytes;
}

// The context refers to the gRPC call for its cancellation, so it is valid only while the
// call runs: instances must not keep a call's context beyond it.
Context CallContext(const CallEnv& env, const char* endpoint, const grpc::ServerContext* sc,
                    const PluginContext& pc, Headers forward_headers) {
  Logger logger = env.logger.With("endpoint", endpoint).With("pluginId", pc.plugin_id);
  if (pc.datasource) logger = logger.With("dsUid", pc.datasource->uid);
  return Context(std::move(logger))
      .WithCancel([sc] { return sc->IsCancelled(); })
      .WithUser(pc.user)
      .WithForwardHeaders(std::move(forward_headers))
      .WithResponseLimit(ResponseLimit(pc));
}

// Streams resource answers to the host. Used only on the call's own thread, while the call
// runs.
class ResourceSender final : public CallResourceResponseSender {
 public:
  explicit ResourceSender(grpc::ServerWriter<pluginv2::CallResourceResponse>* writer)
      : writer_(writer) {}

  Status Send(const CallResourceResponse& response) override {
    const bool first = !sent_;
    sent_ = true;
    if (!writer_->Write(ToProto(response, first))) {
      return Error("the host closed the resource answer stream");
    }
    return Ok();
  }

  bool sent() const { return sent_; }

 private:
  grpc::ServerWriter<pluginv2::CallResourceResponse>* writer_;
  bool sent_ = false;
};

class PacketSender final : public StreamSender {
 public:
  explicit PacketSender(grpc::ServerWriter<pluginv2::StreamPacket>* writer) : writer_(writer) {}

  Status SendJson(const std::string& json) override {
    pluginv2::StreamPacket packet;
    packet.set_data(json);
    if (!writer_->Write(packet)) return Error("the host closed the stream");
    return Ok();
  }

 private:
  grpc::ServerWriter<pluginv2::StreamPacket>* writer_;
};

// Runs one host call on the data source's instance: the host's message becomes the plugin
// layer's request, the instance is found (or built), the call gets its context, and `answer`
// calls the instance's handler and fills in the reply. Inside the fault guard, counted under
// `method`.
template <typename ProtoRequest, typename Answer>
grpc::Status HostCall(const CallEnv& env, Method method, const char* endpoint,
                      grpc::ServerContext* sc, const ProtoRequest& proto, Answer&& answer) {
  return RunCounted(env, method, [&]() -> grpc::Status {
    const auto request = FromProto(proto);
    auto instance = env.instances->Get(request.plugin_context);
    if (!instance.ok()) return Failed(instance.error());
    const Context ctx =
        CallContext(env, endpoint, sc, request.plugin_context, ForwardableHeaders(request.headers));
    return answer(**instance, ctx, request);
  });
}

grpc::Status ToGrpc(const Status& status) {
  return status.ok() ? grpc::Status::OK : Failed(status.error());
}

// A handler's answer as the reply message, or its error as the call's.
template <typename T, typename Reply>
grpc::Status WriteReply(const Result<T>& result, Reply* reply) {
  if (!result.ok()) return Failed(result.error());
  *reply = ToProto(*result);
  return grpc::Status::OK;
}

}  // namespace

grpc::Status RunQueryData(const CallEnv& env, grpc::ServerContext* sc,
                          const pluginv2::QueryDataRequest& req, const QueryDataWriter& write) {
  return HostCall(env, Method::kQueryData, "queryData", sc, req,
                  [&](Instance& instance, const Context& ctx, const QueryDataRequest& request) {
                    return ToGrpc(write(instance.QueryData(ctx, request)));
                  });
}

grpc::Status ResourceService::CallResource(
    grpc::ServerContext* sc, const pluginv2::CallResourceRequest* req,
    grpc::ServerWriter<pluginv2::CallResourceResponse>* writer) {
  return HostCall(*env_, Method::kCallResource, "callResource", sc, *req,
                  [&](Instance& instance, const Context& ctx, const CallResourceRequest& request) {
                    ResourceSender sender(writer);
                    const Status status = instance.CallResource(ctx, request, sender);
                    if (!status.ok()) return Failed(status.error());
                    // The host needs a first message to answer its HTTP request with.
                    if (!sender.sent()) writer->Write(EmptyResourceAnswer());
                    return grpc::Status::OK;
                  });
}

grpc::Status DiagnosticsService::CheckHealth(grpc::ServerContext* sc,
                                             const pluginv2::CheckHealthRequest* req,
                                             pluginv2::CheckHealthResponse* reply) {
  return HostCall(*env_, Method::kCheckHealth, "checkHealth", sc, *req,
                  [&](Instance& instance, const Context& ctx, const CheckHealthRequest& request) {
                    return WriteReply(instance.CheckHealth(ctx, request), reply);
                  });
}

grpc::Status DiagnosticsService::CollectMetrics(grpc::ServerContext*,
                                                const pluginv2::CollectMetricsRequest*,
                                                pluginv2::CollectMetricsResponse* reply) {
  return RunCounted(*env_, Method::kCollectMetrics, [&]() -> grpc::Status {
    reply->mutable_metrics()->set_prometheus(RenderMetrics(ReadProcessStats(), *env_->counters));
    return grpc::Status::OK;
  });
}

grpc::Status StreamService::SubscribeStream(grpc::ServerContext* sc,
                                            const pluginv2::SubscribeStreamRequest* req,
                                            pluginv2::SubscribeStreamResponse* reply) {
  return HostCall(*env_, Method::kSubscribeStream, "subscribeStream", sc, *req,
                  [&](Instance& instance, const Context& ctx, const StreamRequest& request) {
                    return WriteReply(instance.SubscribeStream(ctx, request), reply);
                  });
}

grpc::Status StreamService::RunStream(grpc::ServerContext* sc,
                                      const pluginv2::RunStreamRequest* req,
                                      grpc::ServerWriter<pluginv2::StreamPacket>* writer) {
  return HostCall(*env_, Method::kRunStream, "runStream", sc, *req,
                  [&](Instance& instance, const Context& ctx, const StreamRequest& request) {
                    PacketSender sender(writer);
                    return ToGrpc(instance.RunStream(ctx, request, sender));
                  });
}

grpc::Status StreamService::PublishStream(grpc::ServerContext* sc,
                                          const pluginv2::PublishStreamRequest* req,
                                          pluginv2::PublishStreamResponse* reply) {
  return HostCall(*env_, Method::kPublishStream, "publishStream", sc, *req,
                  [&](Instance& instance, const Context& ctx, const StreamRequest& request) {
                    return WriteReply(instance.PublishStream(ctx, request), reply);
                  });
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                         plugin::Empty*) {
  on_shutdown_();
  return grpc::Status::OK;
}

}  // namespace sdk::serve
