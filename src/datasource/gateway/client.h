// JSON requests to the gateway: Get fetches one answer and decodes it into a record of the
// caller's choice; GetAggregated does the same for the gateway's aggregated envelope and
// judges it, yielding either the payload with the per-server errors or one error with a fixed
// text, and the envelope's debug data either way. One request per call: no retries, no
// caching, no time limit of its own.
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

// Sends GET base + "/api/v1" + path (+ "?" + form-encoded params when there are any),
// decodes the body with `decode` and returns the status code, whatever it is: judging it is
// the caller's job. A body that does not decode gives an error whose text is the whole body;
// an empty (or all-blank) one gives "empty answer from gateway (HTTP <code> <phrase>)".
sdk::Result<int> GetJson(const sdk::Context& ctx, const Configuration& configuration,
                         std::string_view path, const QueryParams* params,
                         const JsonDecoder& decode);

// A decoded JSON answer and the status code it came with.
template <typename T>
struct JsonReply {
  int status = 0;
  T value{};
};

// GetJson into a fresh T with the common reading rules.
template <typename T>
sdk::Result<JsonReply<T>> Get(const sdk::Context& ctx, const Configuration& configuration,
                              std::string_view path, const QueryParams* params) {
  JsonReply<T> out;
  SDK_ASSIGN_OR_RETURN(out.status,
                       GetJson(ctx, configuration, path, params, [&](const sdk::json::Value& v) {
                         return sdk::json::Decode(v, out.value);
                       }));
  return out;
}

// The aggregated envelope, generic over its payload. It mirrors JSON: its names are the
// wire's (README, "Naming").
// NOLINTBEGIN(readability-identifier-naming)
template <typename T>
struct aggregatedGatewayResponse {
  std::optional<sdk::json::Value> DebugData;  // "__debug"; absent when missing or null
  std::string Status;
  std::optional<T> Data;
  std::optional<std::map<std::string, std::string>> PerQensErrors;
  std::string GatewayError;
};
// NOLINTEND(readability-identifier-naming)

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

// A judged envelope's payload and the servers that failed beside it.
template <typename T>
struct AggregatedData {
  T value{};
  PerSourceErrors per_source_errors;
};

// What an aggregated request gave: the payload, or the error of the request, the body or the
// envelope's judgement; beside it the envelope's "__debug" value, which travels with a judged
// error too (null when the body did not decode or had none).
template <typename T>
struct AggregatedReply {
  sdk::Result<AggregatedData<T>> data = sdk::Error("no answer");
  sdk::json::Value debug;
};

// The envelope judgement: the first rule that applies decides.
sdk::Status JudgeEnvelope(int status, bool has_data, const std::string& state,
                          const std::string& gateway_error);

template <typename T>
AggregatedReply<T> GetAggregated(const sdk::Context& ctx, const Configuration& configuration,
                                 std::string_view path, const QueryParams* params) {
  AggregatedReply<T> out;
  auto got = Get<aggregatedGatewayResponse<T>>(ctx, configuration, path, params);
  if (!got.ok()) {
    out.data = got.error();
    return out;
  }
  auto& envelope = got->value;
  if (envelope.DebugData) out.debug = std::move(*envelope.DebugData);
  if (sdk::Status judged = JudgeEnvelope(got->status, envelope.Data.has_value(), envelope.Status,
                                         envelope.GatewayError);
      !judged.ok()) {
    out.data = judged.error();
    return out;
  }
  AggregatedData<T> data;
  data.value = std::move(*envelope.Data);
  if (envelope.PerQensErrors) {
    for (auto& [server, error] : *envelope.PerQensErrors) {
      data.per_source_errors.emplace_back(server, std::move(error));
    }
  }
  out.data = std::move(data);
  return out;
}

}  // namespace tessel
