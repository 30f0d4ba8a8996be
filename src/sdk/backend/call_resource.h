// CallResource: an HTTP request the host forwards to the plugin (the browser's
// /api/datasources/uid/<uid>/resources/<path>); the plugin answers with one or more messages,
// of which the first gives the status and headers. sdk/resource/adapter.h turns the call into a
// routed HTTP-style request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/backend/plugin_context.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace sdk {

struct CallResourceRequest {
  PluginContext plugin_context;
  // The part of the URL after "resources/", escaped as the browser sent it, without a leading
  // "/".
  std::string path;
  std::string method;
  // The full URL the host was called with, query included.
  std::string url;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

struct CallResourceResponse {
  // 0 = not set: the plugin layer sends 200.
  int32_t status = 0;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

// Sends resource answers back to the host; the first message's status and headers count.
// Valid only during the call it was handed to, on that call's thread.
class CallResourceResponseSender {
 public:
  virtual ~CallResourceResponseSender() = default;
  // Fails when the host has gone away.
  virtual Status Send(const CallResourceResponse& response) = 0;
};

class CallResourceHandler {
 public:
  virtual ~CallResourceHandler() = default;
  // A handler that returns OK without sending anything answers status 500.
  virtual Status CallResource(const Context& ctx, const CallResourceRequest& req,
                              CallResourceResponseSender& sender) = 0;
};

}  // namespace sdk
