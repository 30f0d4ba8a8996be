// CheckHealth: the host's "Save & test" of a data source's settings (and its health API). An
// unhealthy data source is an answer (kError with a message for the user), not a failed call.
#pragma once

#include <map>
#include <string>

#include "sdk/backend/plugin_context.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace sdk {

struct CheckHealthRequest {
  PluginContext plugin_context;
  std::map<std::string, std::string> headers;
};

enum class HealthStatus { kUnknown = 0, kOk = 1, kError = 2 };

struct CheckHealthResult {
  HealthStatus status = HealthStatus::kUnknown;
  // Shown to the user.
  std::string message;
  // A JSON object, or empty.
  std::string json_details;
};

class CheckHealthHandler {
 public:
  virtual ~CheckHealthHandler() = default;
  virtual Result<CheckHealthResult> CheckHealth(const Context& ctx,
                                                const CheckHealthRequest& req) = 0;
};

}  // namespace sdk
