// Header rules of the HTTP client: name canonicalisation and validation as Go's net/http
// does them, and the assembly of the header list a request goes out with (the request's own
// headers, basic auth, the settings' custom headers, forwarded headers).
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/context/context.h"
#include "sdk/core/header_names.h"
#include "sdk/core/result.h"
#include "sdk/http/http_client.h"

namespace sdk::http {

using sdk::CanonicalHeaderKey;

// A non-empty RFC 7230 token.
bool ValidHeaderName(std::string_view name);
// No control bytes other than horizontal tab (so no CR, LF or NUL that could split a header).
bool ValidHeaderValue(std::string_view value);

// The first header named `name` (case-insensitive), or null.
const std::string* FindHeader(const Headers& headers, std::string_view name);
bool HasHeader(const Headers& headers, std::string_view name);

// "Basic " + base64(user ":" password).
std::string BasicAuthValue(std::string_view user, std::string_view password);

// The headers a request goes out with, applied in the order Go's SDK middlewares run:
// 1. the request's own headers;
// 2. basic auth, unless the request already has an Authorization header;
// 3. the custom headers, replacing any header of the same name;
// 4. when forwarding is on, each forwarded header whose name the request does not have yet.
// Fails when a name or value is invalid; the error names the header, never its value.
Result<Headers> OutgoingHeaders(const HttpClientOptions& options, const Headers& request,
                                const Headers& forwarded);

}  // namespace sdk::http
