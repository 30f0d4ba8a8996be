#include "datasource/gateway/post_proto.h"

#include <google/protobuf/arena.h>

#include "sdk/url/url.h"

namespace tessel {
namespace {

bool ReportsNothing(const tessel::v1::MetricsResponse& m) {
  return m.int64_columns().empty() && m.float64_columns().empty() && m.string_columns().empty() &&
         m.timestamp_columns().empty() && m.per_source_errors().empty() &&
         m.gateway_error().empty();
}

}  // namespace

sdk::Result<std::string> GatewayUrl(const Configuration& configuration, std::string_view path) {
  return sdk::url::JoinPath(configuration.GatewayBaseUrl, {"/api/v1", path});
}

GatewayOutcome PostProto(const sdk::Context& ctx, const Configuration& configuration,
                         std::string_view path, std::string json_body,
                         std::shared_ptr<const tessel::v1::MetricsResponse>& out) {
  const sdk::Logger& logger = ctx.logger();
  auto url = GatewayUrl(configuration, path);
  if (!url.ok()) return {0, url.error()};

  sdk::HttpRequest req;
  req.method = "POST";
  req.url = *url;
  req.body = std::move(json_body);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/x-protobuf"}};
  auto resp = configuration.HttpClient->Do(ctx, req);
  if (!resp.ok()) return {0, resp.error()};
  const int status = resp->status;

  if (status == 401) return {status, parseJSONGatewayError(resp->body, status)};

  // The message and every string in it live in one arena that the result keeps alive. Its
  // blocks grow past the allocator's mmap threshold (set at start-up), so that a large
  // answer's blocks are mapped on their own and handed back to the system with the arena,
  // instead of staying resident in the serving thread's heap.
  google::protobuf::ArenaOptions arena_options;
  arena_options.max_block_size = 4 << 20;
  auto arena = std::make_shared<google::protobuf::Arena>(arena_options);
  auto* message = google::protobuf::Arena::CreateMessage<tessel::v1::MetricsResponse>(arena.get());
  if (!message->ParseFromString(resp->body)) {
    const std::string error = "proto: cannot parse invalid wire-format data";
    logger.Error("failed to decode protobuf POST response", "URL", sdk::url::RedactUrlText(*url),
                 "error", error);
    return {status, sdk::Error(error)};
  }
  // The body is no longer needed once decoded; free it before the rows are built.
  resp->body = std::string();
  if ((status < 200 || status > 299) && ReportsNothing(*message)) {
    return {status, sdk::Error("gateway answered " + HttpStatusLine(status))};
  }
  out = std::shared_ptr<const tessel::v1::MetricsResponse>(arena, message);
  return {status, std::nullopt};
}

}  // namespace tessel
