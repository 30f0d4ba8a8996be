// The resource routes of the query editor: metadata (applications, one table), agents and
// actions. Each registration takes the router, a path prefix and a copy of the configuration.
#pragma once

#include <string>

#include "datasource/config/configuration.h"
#include "sdk/resource/router.h"

namespace tessel {

sdk::Status AddMetadataServiceEndpoints(sdk::resource::Router& router, const std::string& prefix,
                                        Configuration configuration);
sdk::Status AddAgentEndpoints(sdk::resource::Router& router, const std::string& prefix,
                              Configuration configuration);
sdk::Status AddActionEndpoints(sdk::resource::Router& router, const std::string& prefix,
                               Configuration configuration);

// The affinity id of a route: the path value decoded a second time as a query component,
// or as the router gave it when that fails.
std::string ReadAffinityId(const sdk::resource::ResourceRequest& req);

}  // namespace tessel
