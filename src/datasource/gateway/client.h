// JSON requests to the gateway: Get fetches one answer and decodes it into a record of the
// caller's choice; GetAggregated does the same for the gateway's aggregated envelope and
// judges it, yielding either the payload with the per-server errors or one error with a fixed
// text. One request per call: no retries, no caching, no time limit of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datasource/config/configuration.h"
#include "datasource/domain/source_errors.h"
#include "datasource/gateway/post_proto.h"
#include "sdk/context/context.h"
#include "sdk/json/decode.h"
#include "sdk/url/escape.h"

namespace tessel {

using QueryParams = sdk::url::Values;

// Decodes a parsed JSON answer into the caller's record.
using JsonDecoder = std::function<sdk::Status(const sdk::json::Value&)>;

// The largest JSON answer read, in bytes (a call's own answer limit may be smaller).
inline constexpr int64_t kMaxJsonAnswerBytes = int64_t{256} << 20;

// Sends GET base + "/api/v1" + path (+ "?" + form-encoded params when there are any) and
// decodes the body with `decode`. The status code is returned whatever it is; judging it is
// the caller's job. A body that does not decode gives an error whose text is the whole body;
// an empty (or all-blank) one gives "empty answer from gateway (HTTP <code> <phrase>)".
GatewayOutcome GetJson(const sdk::Context& ctx, const Configuration& configuration,
                       std::string_view path, const QueryParams* params, const JsonDecoder& decode);

template <typename T>
struct GetResult {
  T value{};
  int status = 0;
  std::optional<sdk::Error> error;
};

// GetJson into a fresh T with the common reading rules.
template <typename T>
GetResult<T> Get(const sdk::Context& ctx, const Configuration& configuration, std::string_view path,
                 const QueryParams* params) {
  GetResult<T> out;
  GatewayOutcome o = GetJson(ctx, configuration, path, params, [&](const sdk::json::Value& v) {
    return sdk::json::Decode(v, out.value);
  });
  out.status = o.status;
  out.error = std::move(o.error);
  if (out.error) out.value = T{};
  return out;
}

// The aggregated envelope, generic over its payload.
template <typename T>
struct aggregatedGatewayResponse {
  std::optional<sdk::json::Value> DebugData;  // "__debug"; absent when missing or null
  std::string Status;
  std::optional<T> Data;
  std::optional<std::map<std::string, std::string>> PerQensErrors;
  std::string GatewayError;
};

template <typename T>
sdk::Status DecodeJson(const sdk::json::Value& v, aggregatedGatewayResponse<T>& r) {
  return sdk::json::DecodeObject(v, "aggregatedGatewayResponse",
                                 {{"__debug",
                                   [&](const sdk::json::Value& d) -> sdk::Status {
                                     // A map of any values: null leaves it absent, anything but an
                                     // object fails.
                                     if (d.is_null()) {
                                       r.DebugData.reset();
                                       return sdk::Ok();
                                     }
                                     if (!d.is_object())
                                       return sdk::json::TypeError(d, "map[string]interface {}");
                                     std::map<std::string, sdk::json::Value> checked;
                                     if (auto s = sdk::json::Decode(d, checked); !s.ok()) return s;
                                     r.DebugData = d;
                                     return sdk::Ok();
                                   }},
                                  {"status", &r.Status},
                                  {"data", &r.Data},
                                  {"perKelRecErrors", &r.PerQensErrors},
                                  {"gatewayError", &r.GatewayError}});
}

template <typename T>
struct AggregatedResult {
  T data{};
  PerSourceErrors per_source_errors;
  std::optional<sdk::Error> error;
  // The envelope's "__debug" value; null when the request failed or there was none.
  sdk::json::Value debug;
};

// The envelope judgement: the first rule that applies decides.
sdk::Status JudgeEnvelope(int status, bool has_data, const std::string& state,
                          const std::string& gateway_error);

template <typename T>
AggregatedResult<T> GetAggregated(const sdk::Context& ctx, const Configuration& configuration,
                                  std::string_view path, const QueryParams* params) {
  AggregatedResult<T> out;
  GetResult<aggregatedGatewayResponse<T>> got =
      Get<aggregatedGatewayResponse<T>>(ctx, configuration, path, params);
  if (got.error) {
    out.error = std::move(got.error);
    return out;
  }
  auto& envelope = got.value;
  if (envelope.DebugData) out.debug = std::move(*envelope.DebugData);
  if (sdk::Status judged = JudgeEnvelope(got.status, envelope.Data.has_value(), envelope.Status,
                                         envelope.GatewayError);
      !judged.ok()) {
    out.error = judged.error();
    return out;
  }
  out.data = std::move(*envelope.Data);
  if (envelope.PerQensErrors) {
    for (auto& [server, error] : *envelope.PerQensErrors) {
      out.per_source_errors.emplace_back(server, std::move(error));
    }
  }
  return out;
}

}  // namespace tessel
