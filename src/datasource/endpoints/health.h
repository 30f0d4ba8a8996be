// The health check: one GET of the gateway's "/health", judged by its status code and by how
// many monitoring servers report success. Every problem becomes an ERROR result.
#pragma once

#include "datasource/config/configuration.h"
#include "sdk/backend/check_health.h"
#include "sdk/context/context.h"

namespace tessel {

sdk::Result<sdk::CheckHealthResult> CheckHealth(const sdk::Context& ctx,
                                                const Configuration& configuration);

}  // namespace tessel
