// Fuzz target: a data source's settings, as the host sends them when an instance is made.
// Input: one flags byte, then parts separated by NUL bytes: the JSON settings, the user, then
// secure values for "password", "basicAuthPassword", "tlsCACert", "tlsClientCert",
// "tlsClientKey", "httpHeaderValue1", "httpHeaderValue2" in that order (missing parts are
// absent keys). Flags: bit 0 basic auth enabled, bit 1 a basic-auth user is set.
//
// Runs the HTTP options derivation, the client construction and the instance factory (which
// never contacts the gateway; its URL is a loopback address nobody listens on), and checks
// that no secret reaches an error text or a log line: secrets that should be found carry the
// marker "SeCrEt" (the seeds' secrets do).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/plugin/datasource.h"
#include "fuzz_common.h"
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

void CheckNoSecret(std::string_view text, const sdk::DataSourceInstanceSettings& s,
                   const char* where) {
  if (s.json_data.find(kMarker) != std::string::npos || s.user.find(kMarker) != std::string::npos) {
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
  s.url = "http://127.0.0.1:9";
  s.json_data = parts[0];
  if (parts.size() > 1) s.user = parts[1];
  s.basic_auth_enabled = (flags & 1) != 0;
  if ((flags & 2) != 0) s.basic_auth_user = "fuzz-user";
  for (size_t i = 2; i < parts.size() && i - 2 < std::size(kSecureKeys); ++i) {
    s.decrypted_secure_json_data[kSecureKeys[i - 2]] = parts[i];
  }

  auto options = sdk::HttpClientOptionsFromSettings(s);
  if (!options.ok()) {
    CheckNoSecret(options.error().message(), s, "secret in an options error");
  } else {
    auto client = sdk::NewHttpClient(*options);
    if (!client.ok()) CheckNoSecret(client.error().message(), s, "secret in a client error");
  }

  auto sink = std::make_shared<KeepSink>();
  const sdk::Context ctx(sdk::Logger(sink, sdk::LogLevel::kTrace));
  auto instance = tessel::NewTesselDatasource(ctx, s);
  if (!instance.ok()) CheckNoSecret(instance.error().message(), s, "secret in a factory error");
  CheckNoSecret(sink->text, s, "secret in a log line");
  return 0;
}
