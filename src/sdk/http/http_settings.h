// Derives HTTP client options from a data source's settings, reading the same JSON keys and
// secure keys, with the same defaults, as Grafana's Go SDK:
//  - time-outs are numbers of seconds (fractions dropped); a key holding anything but a
//    number gives 0 = no limit, an absent key the default;
//  - basic auth from the settings' basic-auth fields, else from `user` + secure "password",
//    else from the JSON `basicAuth` / `basicAuthUser` + secure "basicAuthPassword";
//  - TLS when `tlsAuth`, `tlsAuthWithCACert` or `tlsSkipVerify` is true; CA, client
//    certificate, key and `serverName` are read only under `tlsAuth` or `tlsAuthWithCACert`;
//  - custom headers `httpHeaderNameN` with secure `httpHeaderValueN`, N = 1, 2, ... up to
//    the first missing name.
// Where Go's SDK would panic (a flag or name of the wrong JSON type) the key is ignored.
// forward_http_headers is left false: it is the plugin's decision, not a setting.
//
// A pure function; safe from any thread.
#pragma once

#include "sdk/backend/settings.h"
#include "sdk/core/result.h"
#include "sdk/http/http_client.h"

namespace sdk {

// Fails when json_data is not empty and not a JSON object (or null).
Result<HttpClientOptions> HttpClientOptionsFromSettings(const DataSourceInstanceSettings& s);

}  // namespace sdk
