/*
 * Reads a data source's JSON settings and decrypted secrets into HttpClientOptions. The JSON is
 * parsed once into an object, and small typed readers then pull single keys from it, each turning
 * an absent or mistyped key into a fixed fallback. Only JSON that does not parse, or whose top
 * level is neither an object nor null, makes the conversion fail. Header names and certificates
 * are copied without being checked here.
 */
#include "sdk/http/http_settings.h"

#include <cmath>
#include <limits>
#include <string>

#include "sdk/http/headers.h"
#include "sdk/json/value.h"

namespace sdk {
namespace {

using json::Value;
using std::chrono::milliseconds;

// Longest duration taken from settings (about 31 years); larger numbers are clamped rather
// than overflowing the way a Go time.Duration would.
constexpr double kMaxSeconds = 1e9;

const char* GoKindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kBool:
      return "bool";
    default:
      return "value";
  }
}

// Go: absent -> default; a float64 -> whole seconds; anything else -> 0.
milliseconds Seconds(const Value& obj, std::string_view key, milliseconds def) {
  const Value* v = obj.Find(key);
  if (v == nullptr) return def;
  if (!v->is_number()) return milliseconds(0);
  // Truncation comes before the zero test: 2.9 becomes 2000 ms, while 0.9 becomes 0, which means
  // no limit.
  double s = std::trunc(v->as_double());
  if (!(s > 0)) return milliseconds(0);  // also NaN
  // Clamping first keeps the cast and the multiplication in range: at most 1e9 * 1000 = 1e12 ms,
  // well within int64_t.
  if (s > kMaxSeconds) s = kMaxSeconds;
  return milliseconds(static_cast<int64_t>(s) * 1000);
}

// An absent key gives the default, but a key that is present with a non-number, a negative number
// or NaN gives 0. Fractions are dropped, so 3.7 gives 3.
int Count(const Value& obj, std::string_view key, int def) {
  const Value* v = obj.Find(key);
  if (v == nullptr) return def;
  if (!v->is_number()) return 0;
  double n = std::trunc(v->as_double());
  if (!(n > 0)) return 0;
  // Converting a double beyond int's range is undefined behaviour, so large values are capped
  // before the cast.
  if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(n);
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool Flag(const Value& obj, std::string_view key) {
  const Value* v = obj.Find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// The pointer refers into `obj`, so it must not outlive that value.
const std::string* Text(const Value& obj, std::string_view key) {
  const Value* v = obj.Find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// A missing secret reads as an empty string, so callers cannot tell it from one stored empty.
std::string Secure(const DataSourceInstanceSettings& s, const std::string& key) {
  auto it = s.decrypted_secure_json_data.find(key);
  return it == s.decrypted_secure_json_data.end() ? std::string() : it->second;
}

}  // namespace

Result<HttpClientOptions> HttpClientOptionsFromSettings(const DataSourceInstanceSettings& s) {
  // Starting from an empty object lets empty settings and a JSON null take the same path as an
  // object with no keys, so the defaults apply.
  Value data = Value::Object({});
  if (!s.json_data.empty()) {
    Result<Value> parsed = json::Parse(s.json_data);
    if (!parsed.ok()) return parsed.error();
    if (parsed->is_object()) {
      data = std::move(parsed).value();
    } else if (!parsed->is_null()) {
      return Error::InvalidArgument(std::string("json: cannot unmarshal ") +
                                    GoKindName(parsed->kind()) +
                                    " into Go value of type map[string]interface {}");
    }
  }

  HttpClientOptions o;
  const HttpClientOptions defaults;
  o.timeout = Seconds(data, "timeout", defaults.timeout);
  o.dial_timeout = Seconds(data, "dialTimeout", defaults.dial_timeout);
  o.keep_alive = Seconds(data, "httpKeepAlive", defaults.keep_alive);
  o.tls_handshake_timeout =
      Seconds(data, "httpTLSHandshakeTimeout", defaults.tls_handshake_timeout);
  o.expect_continue_timeout =
      Seconds(data, "httpExpectContinueTimeout", defaults.expect_continue_timeout);
  o.max_conns_per_host = Count(data, "httpMaxConnsPerHost", defaults.max_conns_per_host);
  o.max_idle_conns = Count(data, "httpMaxIdleConns", defaults.max_idle_conns);
  o.max_idle_conns_per_host =
      Count(data, "httpMaxIdleConnsPerHost", defaults.max_idle_conns_per_host);
  o.idle_conn_timeout = Seconds(data, "httpIdleConnTimeout", defaults.idle_conn_timeout);

  // The first source that applies wins outright, with no mixing: when basic auth is enabled, its
  // user is taken even if empty, and `user` is not consulted.
  if (s.basic_auth_enabled) {
    o.basic_auth = BasicAuthOptions{s.basic_auth_user, Secure(s, "basicAuthPassword")};
  } else if (!s.user.empty()) {
    o.basic_auth = BasicAuthOptions{s.user, Secure(s, "password")};
  } else if (Flag(data, "basicAuth")) {
    const std::string* user = Text(data, "basicAuthUser");
    o.basic_auth = BasicAuthOptions{user ? *user : std::string(), Secure(s, "basicAuthPassword")};
  }

  const bool tls_auth = Flag(data, "tlsAuth");
  const bool tls_ca = Flag(data, "tlsAuthWithCACert");
  const bool skip_verify = Flag(data, "tlsSkipVerify");
  if (tls_auth || tls_ca || skip_verify) {
    TlsOptions tls;
    tls.insecure_skip_verify = skip_verify;
    // With `tlsSkipVerify` alone the PEM texts and server name stay empty, even when the secrets
    // are present.
    if (tls_auth || tls_ca) {
      if (const std::string* name = Text(data, "serverName")) tls.server_name = *name;
      tls.ca_pem = Secure(s, "tlsCACert");
      tls.client_cert_pem = Secure(s, "tlsClientCert");
      tls.client_key_pem = Secure(s, "tlsClientKey");
    }
    o.tls = std::move(tls);
  }

  // Only an absent name ends the loop. A name that is not a string, or one without a secret value,
  // skips just its own number: with names 1, 2 and 4, and no value for 1, only header 2 is added,
  // because the missing name 3 stops the search before 4.
  for (int i = 1;; ++i) {
    const std::string index = std::to_string(i);
    const Value* name = data.Find("httpHeaderName" + index);
    if (name == nullptr) break;
    if (!name->is_string()) continue;
    auto value = s.decrypted_secure_json_data.find("httpHeaderValue" + index);
    if (value == s.decrypted_secure_json_data.end()) continue;
    // Names that repeat under different numbers are all kept, in number order.
    o.headers.emplace_back(http::CanonicalHeaderKey(name->as_string()), value->second);
  }
  return o;
}

}  // namespace sdk
