/*
 * Nests a debug value, whatever it holds, under one fixed key.
 */
#include "datasource/endpoints/query_endpoint.h"

namespace tessel {

sdk::json::Value GatewayDebugCustom(sdk::json::Value debug) {
  return sdk::json::Value::Object({{"__gateway_debug", std::move(debug)}});
}

}  // namespace tessel
