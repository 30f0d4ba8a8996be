/*
 * Registers one GET handler under three routes that lists agents, and holds the affinity id reader
 * that the actions handler also uses. The handler requires a user, builds a gateway path from at
 * most one identifier, and writes the aggregated reply turned into a map. The debug value that
 * comes with the reply goes out with failures and successes alike.
 */
#include "datasource/domain/records.h"
#include "datasource/endpoints/routes.h"
#include "datasource/endpoints/struct_to_map.h"
#include "datasource/endpoints/write_response.h"
#include "datasource/gateway/client.h"

namespace tessel {

// Decodes the path value once more, so "a%2Fb" becomes "a/b". Text that does not decode is used as
// it came instead of failing the request.
std::string ReadAffinityId(const sdk::resource::ResourceRequest& req) {
  std::string id = req.PathValue("affinityId");
  auto decoded = sdk::url::QueryUnescape(id);
  return decoded.ok() ? *decoded : id;
}

sdk::Status AddAgentEndpoints(sdk::resource::Router& router, const std::string& prefix,
                              Configuration configuration) {
  auto agents = [configuration](const sdk::resource::ResourceRequest& req,
                                sdk::resource::ResourceResponseWriter& w) {
    const sdk::Logger& logger = req.ctx.logger();
    logger.Debug("Agents endpoint. Start getting agents");
    if (!req.ctx.user()) {
      WriteErrorResponse(sdk::Error("not authenticated"), w, sdk::json::Value());
      return;
    }
    const std::string product_code = req.PathValue("productCode");
    const std::string affinity_id = ReadAffinityId(req);
    logger.Debug("Agents endpoint. Request params", "productCode", product_code, "affinityId",
                 affinity_id);
    // Each identifier forms exactly one segment of the gateway path.
    std::string path = "/agents";
    // The affinity id wins when both identifiers are present. It was decoded above, so it has to
    // be escaped again: the slash of "a/b" would otherwise split it into two segments. With
    // neither identifier the plain list is requested.
    if (!affinity_id.empty()) {
      path += "/affinityId/" + sdk::url::EscapeDotSegment(sdk::url::QueryEscape(affinity_id));
    } else if (!product_code.empty()) {
      path += "/productCode/" + sdk::url::PathEscapeSegment(product_code);
    }
    auto got = GetAggregated<AgentsResponse>(req.ctx, configuration, path, nullptr);
    if (!got.data.ok()) {
      WriteErrorResponse(got.data.error(), w, got.debug);
      return;
    }
    const AgentsResponse& agents = got.data->value;
    // An absent group counts as 0 here; the counts feed only the log line.
    const auto count = [](const auto& m) -> uint64_t { return m ? m->size() : 0; };
    logger.Debug("Agents endpoint. Finish getting agents", "agents count", count(agents.Agents),
                 "unsupported agents count", count(agents.UnsupportedAgents), "groups count",
                 count(agents.Groups));
    const ResponseBody body = StructToMap(agents);
    WriteResponse(body, w, got.debug);
  };

  // The first registration that fails ends the setup, and the routes after it are not added.
  if (auto s = router.Handle("GET", prefix, agents); !s.ok()) return s;
  if (auto s = router.Handle("GET", prefix + "/productCode/{productCode}", agents); !s.ok()) {
    return s;
  }
  return router.Handle("GET", prefix + "/affinityId/{affinityId}", agents);
}

}  // namespace tessel
