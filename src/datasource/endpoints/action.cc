/*
 * Registers one GET handler under two routes that lists actions from the gateway. The handler
 * requires a user, turns the affinity id and context variables into query parameters, makes one
 * gateway call and writes the result under "actions". Each failure writes an error response and
 * returns, so a request gets a single response.
 */
#include "datasource/domain/records.h"
#include "datasource/endpoints/routes.h"
#include "datasource/endpoints/write_response.h"
#include "datasource/gateway/client.h"

namespace tessel {

sdk::Status AddActionEndpoints(sdk::resource::Router& router, const std::string& prefix,
                               Configuration configuration) {
  // The configuration is captured by value, since the handler runs after this function has
  // returned and its parameter is gone.
  auto actions = [configuration](const sdk::resource::ResourceRequest& req,
                                 sdk::resource::ResourceResponseWriter& w) {
    const sdk::Logger& logger = req.ctx.logger();
    logger.Debug("Actions endpoint. Start getting actions");
    if (!req.ctx.user()) {
      WriteErrorResponse(sdk::Error("not authenticated"), w, sdk::json::Value());
      return;
    }
    const std::string affinity_id = ReadAffinityId(req);
    logger.Debug("Actions endpoint. Request params", "affinityId", affinity_id);

    QueryParams params;
    if (!affinity_id.empty()) params["affinityId"].push_back(affinity_id);
    // A repeated contextVariable keeps its whole list of values; without one, the key is left out
    // of the gateway query.
    if (auto it = req.query.find("contextVariable"); it != req.query.end()) {
      params["contextVariable"] = it->second;
    }
    auto got = Get<gatewayActionsResponse>(req.ctx, configuration, "/actions", &params);
    const sdk::json::Value no_debug;
    if (!got.ok()) {
      WriteErrorResponse(got.error(), w, no_debug);
      return;
    }
    // A call that succeeded can still carry an error in its reply, which is answered as a failure
    // before the data is read.
    if (!got->value.Error.empty()) {
      WriteErrorResponse(sdk::Error(got->value.Error), w, no_debug);
      return;
    }
    logger.Debug("Actions endpoint. Finish getting actions", "actions count",
                 got->value.Data ? got->value.Data->size() : 0);
    const auto& data = got->value.Data;
    // Absent data is written as null and an empty list as [], so the two stay distinct. The lambda
    // holds a reference into `got`, so the body must not outlive this call.
    ResponseBody body{{"actions", [&data](sdk::json::JsonWriter& jw) {
                         if (!data) {
                           jw.Null();
                           return;
                         }
                         jw.BeginArray();
                         for (const auto& a : *data) WriteJson(jw, a);
                         jw.EndArray();
                       }}};
    WriteResponse(body, w, no_debug);
  };

  if (auto s = router.Handle("GET", prefix, actions); !s.ok()) return s;
  return router.Handle("GET", prefix + "/affinityId/{affinityId}", actions);
}

}  // namespace tessel
