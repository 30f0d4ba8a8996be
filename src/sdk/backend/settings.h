// The settings of one configured data source, as the host passes them with every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sdk {

struct DataSourceInstanceSettings {
  int64_t id = 0;
  std::string uid;
  std::string name;
  std::string url;
  std::string user;
  std::string database;
  bool basic_auth_enabled = false;
  std::string basic_auth_user;
  // The data source's JSON settings, as the host sent them (may be empty).
  std::string json_data;
  // Secrets, decrypted by the host. Never log these.
  std::map<std::string, std::string> decrypted_secure_json_data;
  int64_t last_updated_ms = 0;
  std::string api_version;
};

}  // namespace sdk
