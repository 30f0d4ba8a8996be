#include "datasource/gateway/post_proto.h"

#include "sdk/url/url.h"

namespace tessel {
namespace {

bool ReportsNothing(const MetricsAnswer& m) {
  return m.columns.empty() && m.per_source_errors.empty() && m.gateway_error.empty();
}

}  // namespace

sdk::Result<std::string> GatewayUrl(const Configuration& configuration, std::string_view path) {
  return sdk::url::JoinPath(configuration.GatewayBaseUrl, {"/api/v1", path});
}

GatewayOutcome PostProto(const sdk::Context& ctx, const Configuration& configuration,
                         std::string_view path, std::string json_body,
                         std::shared_ptr<const MetricsAnswer>& out) {
  const sdk::Logger& logger = ctx.logger();
  auto url = GatewayUrl(configuration, path);
  if (!url.ok()) return {0, url.error()};

  sdk::HttpRequest req;
  req.method = "POST";
  req.url = *url;
  req.body = std::move(json_body);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/x-protobuf"}};
  req.memory_per_body_byte = kMemoryPerAnswerByte;
  auto resp = configuration.HttpClient->Do(ctx, req);
  if (!resp.ok()) return {0, resp.error()};
  const int status = resp->status;

  if (status == 401) return {status, parseJSONGatewayError(resp->body, status)};

  // The answer's columns are read in place later, so the body is kept, not copied.
  sdk::BufferPool* buffers = resp->buffers;
  auto answer = ReadMetricsAnswer(sdk::ShareBody(std::move(resp).value()));
  if (!answer.ok()) {
    logger.Error("failed to decode protobuf POST response", "URL", sdk::url::RedactUrlText(*url),
                 "error", answer.error().message());
    return {status, answer.error()};
  }
  if ((status < 200 || status > 299) && ReportsNothing(*answer)) {
    return {status, sdk::Error("gateway answered " + HttpStatusLine(status))};
  }
  answer->buffers = buffers;
  out = std::make_shared<const MetricsAnswer>(std::move(answer).value());
  return {status, std::nullopt};
}

}  // namespace tessel
