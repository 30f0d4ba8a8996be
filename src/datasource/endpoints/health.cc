/*
 * Fetches the gateway's health JSON, decodes it through the DecodeJson overloads into a map from
 * server id to status, and folds that map into one message. The checks go from the outside in:
 * transport, HTTP status, an empty map, then the servers themselves. A failed check still comes
 * back as a successful Result holding kError, so a caller has to read the status and not just
 * ok().
 */
#include "datasource/endpoints/health.h"

#include <map>

#include "datasource/gateway/client.h"
#include "sdk/text/cut.h"

namespace tessel {
namespace {

// The records below mirror JSON: their names are the wire's (README, "Naming").
// NOLINTBEGIN(readability-identifier-naming)
struct kelStatus {
  int64_t Id = 0;
  std::string Status;
  std::string Url;
};

struct checkHealthResponse {
  std::map<int64_t, kelStatus> KelStatuses;
  std::map<std::string, sdk::json::Value> Debug;
};
// NOLINTEND(readability-identifier-naming)

sdk::Status DecodeJson(const sdk::json::Value& v, kelStatus& r) {
  return sdk::json::DecodeObject(
      v, "kelStatus",
      {{"id", &r.Id, sdk::json::DecodeInt}, {"status", &r.Status}, {"url", &r.Url}});
}

sdk::Status DecodeJson(const sdk::json::Value& v, checkHealthResponse& r) {
  return sdk::json::DecodeObject(v, "checkHealthResponse",
                                 {{"kelStatuses", &r.KelStatuses}, {"__debug", &r.Debug}});
}

sdk::CheckHealthResult Result(sdk::HealthStatus status, std::string message) {
  sdk::CheckHealthResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace

sdk::Result<sdk::CheckHealthResult> CheckHealth(const sdk::Context& ctx,
                                                const Configuration& configuration) {
  const sdk::Logger& logger = ctx.logger();
  logger.Debug("Health endpoint. Start checking health");
  auto got = Get<checkHealthResponse>(ctx, configuration, "/health", nullptr);
  if (!got.ok()) {
    return Result(sdk::HealthStatus::kError,
                  "Failed communication with gateway, error: " + got.error().message());
  }
  // Any other code ends the check, 204 included; 503 gives "HTTP 503 " followed by its status
  // text.
  if (got->status != 200) {
    return Result(sdk::HealthStatus::kError, "Failed communication with gateway, HTTP " +
                                                 std::to_string(got->status) + " " +
                                                 std::string(StatusText(got->status)));
  }
  const auto& statuses = got->value.KelStatuses;
  // Tested before the loop because an empty map has no failing entry and would otherwise be
  // reported as healthy with a count of 0.
  if (statuses.empty()) {
    logger.Debug("Health endpoint. Finish checking health", "no QENSes configured");
    return Result(sdk::HealthStatus::kError, "Gateway connection is OK, no QENSes configured");
  }
  // Entries are walked in ascending server id order.
  std::string items;
  size_t failing = 0;
  for (const auto& [id, kel] : statuses) {
    // The match is exact, so an empty or differently cased status counts as failing.
    if (kel.Status == "success") continue;
    // One test both counts the failure and places the separator before every item but the first:
    // servers a and b, both "down", give "a:down;b:down" and failing = 2.
    if (failing++ > 0) items += ';';
    items += kel.Url + ":" + kel.Status;
  }
  if (failing > 0) {
    logger.Debug("Health endpoint. Finish checking health", "qenses have errors");
    // Only the item list passes through CutText; the counts, such as "2 out of 3", stay outside
    // it.
    return Result(sdk::HealthStatus::kError,
                  "Gateway connection is OK, " + std::to_string(failing) + " out of " +
                      std::to_string(statuses.size()) +
                      " QENSes have errors: " + sdk::text::CutText(items));
  }
  return Result(sdk::HealthStatus::kOk, "Gateway connection is OK, " +
                                            std::to_string(statuses.size()) + " QENSes works well");
}

}  // namespace tessel
