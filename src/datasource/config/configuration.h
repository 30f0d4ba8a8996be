// The per-instance configuration every endpoint, route and the dispatcher hold a copy of.
// Copies share one HTTP client; nothing in it changes after the instance is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/http/http_client.h"

namespace tessel {

// Its fields keep the names of the record the behaviour is written in (README, "Naming").
// NOLINTBEGIN(readability-identifier-naming)
struct Configuration {
  std::string GatewayBaseUrl;  // the data source's URL setting, as given
  int64_t ID = 0;
  std::string UID;
  std::string Name;
  std::shared_ptr<sdk::HttpClient> HttpClient;
};
// NOLINTEND(readability-identifier-naming)

}  // namespace tessel
