// Fuzz target: a data source's settings, as the host sends them when an instance is made.
// Input: one flags byte, then parts separated by NUL bytes: the JSON settings, the user, then
// secure values for "password", "basicAuthPassword", "tlsCACert", "tlsClientCert",
// "tlsClientKey", "httpHeaderValue1", "httpHeaderValue2" in that order (missing parts are
// absent keys), then a URL password and a URL user. Flags: bit 0 basic auth enabled, bit 1 a
// basic-auth user is set, bits 2-4 the shape of the data source URL (0: a plain loopback URL;
// 1-7: user info in each shape a URL can take, see kUrlShapes).
//
// Runs the HTTP options derivation, the client construction and the instance factory, and for
// URLs with user info a health check (the URL is a loopback address nobody listens on, so the
// request fails at once), and checks that no secret reaches an error text, a health message or
// a log line: secrets that should be found carry the marker "SeCrEt" (the seeds' secrets do;
// a URL password always does).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/plugin/datasource.h"
#include "fuzz_common.h"
#include "sdk/backend/check_health.h"
#include "sdk/backend/settings.h"
#include "sdk/http/http_settings.h"

namespace {

class KeepSink : public sdk::LogSink {
 public:
  void Write(std::string_view line) override { text.append(line); }
  std::string text;
};

constexpr const char* kSecureKeys[] = {"password",        "basicAuthPassword", "tlsCACert",
                                       "tlsClientCert",   "tlsClientKey",      "httpHeaderValue1",
                                       "httpHeaderValue2"};

// Secret values carry a marker that no program text holds. When no plain setting holds it
// too, the marker in any output can only have come from a secret, whole or in part (it
// survives JSON escaping).
constexpr std::string_view kMarker = "SeCrEt";

// Where the URL's user info goes: "{u}" the user, "{p}" the password.
constexpr const char* kUrlShapes[] = {
    "http://127.0.0.1:9",
    "http://{u}:{p}@127.0.0.1:9",
    "//{u}:{p}@127.0.0.1:9",
    "HTTP://{u}:{p}@127.0.0.1:9/base/",
    "https://{u}:{p}@127.0.0.1:9/?q=1#f",
    "http://{u}@127.0.0.1:9",
    "http://{u}:{p}@[::1]:9",
    "ftp://{u}:{p}@127.0.0.1:9",
};

// Percent-encodes every byte but the unreserved ones: user info as a URL writes it.
std::string EscapeUserInfo(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UrlOfShape(std::string_view shape, std::string_view user, std::string_view password) {
  std::string out;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape.substr(i, 3) == "{u}") {
      out += user;
      i += 2;
    } else if (shape.substr(i, 3) == "{p}") {
      out += password;
      i += 2;
    } else {
      out += shape[i];
    }
  }
  return out;
}

// `url_user` is the URL's user name, which is not a secret and may be shown.
void CheckNoSecret(std::string_view text, const sdk::DataSourceInstanceSettings& s,
                   std::string_view url_user, const char* where) {
  if (s.json_data.find(kMarker) != std::string::npos || s.user.find(kMarker) != std::string::npos ||
      url_user.find(kMarker) != std::string::npos) {
    return;
  }
  if (text.find(kMarker) != std::string_view::npos) fuzzing::Fail(where, std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (true) {
    const size_t nul = rest.find('\0');
    parts.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }

  sdk::DataSourceInstanceSettings s;
  s.id = 7;
  s.uid = "fuzz-uid";
  s.name = "fuzz";
  const size_t shape = (flags >> 2) & 7;
  const std::string url_user = parts.size() > 10 ? EscapeUserInfo(parts[10]) : "user";
  const std::string url_password =
      std::string(kMarker) + (parts.size() > 9 ? EscapeUserInfo(parts[9]) : "");
  s.url = UrlOfShape(kUrlShapes[shape], url_user, url_password);
  s.json_data = parts[0];
  if (parts.size() > 1) s.user = parts[1];
  s.basic_auth_enabled = (flags & 1) != 0;
  if ((flags & 2) != 0) s.basic_auth_user = "fuzz-user";
  for (size_t i = 2; i < parts.size() && i - 2 < std::size(kSecureKeys); ++i) {
    s.decrypted_secure_json_data[kSecureKeys[i - 2]] = parts[i];
  }

  auto options = sdk::HttpClientOptionsFromSettings(s);
  if (!options.ok()) {
    CheckNoSecret(options.error().message(), s, url_user, "secret in an options error");
  } else {
    auto client = sdk::NewHttpClient(*options);
    if (!client.ok()) {
      CheckNoSecret(client.error().message(), s, url_user, "secret in a client error");
    }
  }

  auto sink = std::make_shared<KeepSink>();
  const sdk::Context ctx(sdk::Logger(sink, sdk::LogLevel::kTrace));
  auto instance = tessel::NewTesselDatasource(ctx, s);
  if (!instance.ok()) {
    CheckNoSecret(instance.error().message(), s, url_user, "secret in a factory error");
  } else if (shape != 0) {
    auto health = (*instance)->CheckHealth(ctx, sdk::CheckHealthRequest{});
    if (health.ok()) {
      CheckNoSecret(health->message, s, url_user, "secret in a health message");
    } else {
      CheckNoSecret(health.error().message(), s, url_user, "secret in a health error");
    }
  }
  CheckNoSecret(sink->text, s, url_user, "secret in a log line");
  return 0;
}
