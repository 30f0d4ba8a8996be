// The gateway's one POST: query parameters as JSON to "/metrics", answered by the columnar
// Protocol Buffers message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "datasource/config/configuration.h"
#include "datasource/gateway/metrics_wire.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace tessel {

// Bytes of the call's memory budget reserved per answer byte: the answer itself, and the
// frames read from it, which take about as much again (the result's own estimate tops this
// up once the answer is read).
inline constexpr uint32_t kMemoryPerAnswerByte = 2;

// POSTs `json_body` to base URL + "/api/v1" + path and reads the answer, which keeps its
// bytes alive. A 401 answer becomes the gateway's JSON error text; every
// other status is read as the message, which reports failures itself. A status outside 2xx
// whose message reports nothing (no columns, no gateway error, no per-source errors: an empty
// body, or a proxy's page that happens to parse) fails with "gateway answered HTTP <code>
// <phrase>" rather than passing for an empty result. Logs only a decoding failure.
sdk::Result<std::shared_ptr<const MetricsAnswer>> PostProto(const sdk::Context& ctx,
                                                            const Configuration& configuration,
                                                            std::string_view path,
                                                            std::string json_body);

// base URL + "/api/v1" + path.
sdk::Result<std::string> GatewayUrl(const Configuration& configuration, std::string_view path);

// The gateway's JSON error body ({"gatewayError", "reason"}) as an error; the status code's
// reason phrase when the body holds no gateway error.
sdk::Error ParseJsonGatewayError(std::string_view body, int status);

// The standard reason phrase of an HTTP status code ("Unauthorized"), or "".
std::string_view StatusText(int status);

// "HTTP 500 Internal Server Error"; "HTTP 599" for a code without a reason phrase.
std::string HttpStatusLine(int status);

}  // namespace tessel
