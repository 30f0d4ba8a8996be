// What the host tells a plugin about every call, whichever call it is: the organisation, the
// signed-in user, the data source's settings and the host's own configuration.
//
// A plain value, copied into each request; the plugin layer fills it from the host's message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sdk/backend/settings.h"
#include "sdk/context/context.h"

namespace sdk {

struct PluginContext {
  int64_t org_id = 0;
  std::string plugin_id;
  std::optional<User> user;
  // Absent only in calls that concern no data source (a data-source plugin always gets it).
  std::optional<DataSourceInstanceSettings> datasource;
  // The host's configuration values for plugins (GF_* names), e.g. the response limit.
  std::map<std::string, std::string> grafana_config;
  std::string plugin_version;
  std::string user_agent;
};

}  // namespace sdk
