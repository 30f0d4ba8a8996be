#include "datasource/gateway/client.h"

#include <optional>

#include "sdk/text/cut.h"
#include "sdk/url/url.h"

namespace tessel {
namespace {

// A body with nothing but white space in it would make an error of (nearly) empty text, which
// the host takes for no error at all: the failure would pass for "no data".
bool IsBlank(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

sdk::Result<int> GetJson(const sdk::Context& ctx, const Configuration& configuration,
                         std::string_view path, const QueryParams* params,
                         const JsonDecoder& decode) {
  const sdk::Logger& logger = ctx.logger();
  auto parsed = sdk::url::ParseUrl(configuration.GatewayBaseUrl);
  if (!parsed.ok()) {
    logger.Error("failed to build request url", "error", parsed.error().message());
    return parsed.error();
  }
  auto joined = parsed->JoinPath({"/api/v1", path});
  if (!joined.ok()) {
    logger.Error("failed to build request url", "error", joined.error().message());
    return joined.error();
  }
  if (params != nullptr) {
    const std::string query = sdk::url::EncodeForm(*params);
    if (!query.empty()) joined->raw_query = query;
  }
  sdk::HttpRequest req;
  req.url = joined->String();
  const std::string log_url = joined->Redacted();

  // JSON answers are parsed whole into a document of several times their size: bounded
  // however the call is.
  std::optional<sdk::Context> bounded;
  if (ctx.answer_limit() == 0 || ctx.answer_limit() > kMaxJsonAnswerBytes) {
    bounded = ctx.WithAnswerLimit(kMaxJsonAnswerBytes, "the bound on a JSON answer");
  }
  auto resp = configuration.HttpClient->Do(bounded ? *bounded : ctx, req);
  if (!resp.ok()) {
    logger.Error("failed GET response from Gateway", "HTTP code", "<not received>", "URL", log_url,
                 "error", resp.error().message());
    return resp.error();
  }
  sdk::Result<int> out = resp->status;
  const sdk::Status decoded = sdk::json::DecodeDocumentWith(resp->body, decode);
  if (!decoded.ok()) {
    // The body is the error, cut to a size an error and a log line can carry.
    const std::string shown = sdk::text::CutText(resp->body);
    logger.Error("failed to parse gateway response", "URL", log_url, "http code", resp->status,
                 "body", shown);
    out = sdk::Error(IsBlank(resp->body)
                         ? "empty answer from gateway (" + HttpStatusLine(resp->status) + ")"
                         : shown);
  }
  logger.Debug("successful GET response from Gateway", "HTTP code", resp->status, "URL", log_url,
               "parsed", decoded.ok());
  return out;
}

sdk::Status JudgeEnvelope(int status, bool has_data, const std::string& state,
                          const std::string& gateway_error) {
  if (!gateway_error.empty()) {
    return sdk::Error("gateway error: '" + sdk::text::CutText(gateway_error) + "'");
  }
  if (state == "error") return sdk::Error("gateway sent error with no message");
  if (state == "success" || state == "partial") {
    if (status != 200) {
      return sdk::Error("gateway sent response with HTTP status code " + std::to_string(status) +
                        " but no error message provided");
    }
    if (!has_data) return sdk::Error("aggregated response has no data field");
    return sdk::Ok();
  }
  return sdk::Error("unexpected gateway response");
}

// The records below mirror JSON: their names are the wire's (README, "Naming").
// NOLINTBEGIN(readability-identifier-naming)
struct jsonErrorResponse {
  std::string GatewayError;
  std::string Reason;
};
// NOLINTEND(readability-identifier-naming)

sdk::Status DecodeJson(const sdk::json::Value& v, jsonErrorResponse& r) {
  return sdk::json::DecodeObject(v, "jsonErrorResponse",
                                 {{"gatewayError", &r.GatewayError}, {"reason", &r.Reason}});
}

sdk::Error ParseJsonGatewayError(std::string_view body, int status) {
  jsonErrorResponse e;
  if (sdk::json::DecodeDocument(body, e).ok() && !e.GatewayError.empty()) {
    if (!e.Reason.empty()) {
      return sdk::Error(sdk::text::CutText(e.GatewayError) + ": " + sdk::text::CutText(e.Reason));
    }
    return sdk::Error(sdk::text::CutText(e.GatewayError));
  }
  return sdk::Error(std::string(StatusText(status)));
}

}  // namespace tessel
