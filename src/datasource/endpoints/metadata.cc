/*
 * Registers two GET routes that fetch metadata from the gateway and answer with JSON: the
 * applications, filtered by affinity, and one table by its id. Both handlers take the same path:
 * GetAggregated fetches, a failure is logged and written as an error response, and a success
 * becomes a ResponseBody whose callback writes the record. The gateway's debug data is passed on
 * in either case. Each handler holds its own copy of the configuration, so it does not depend on
 * the registering call's arguments.
 */
#include "datasource/domain/records.h"
#include "datasource/domain/supported_affinities.h"
#include "datasource/endpoints/routes.h"
#include "datasource/endpoints/write_response.h"
#include "datasource/gateway/client.h"

namespace tessel {
namespace {

// Gives a complete JSON array, "[]" for no ids, because the caller logs it as raw JSON.
std::string AffinityIdsForLog(const std::vector<ApplicationMetadata>& applications) {
  std::string out;
  sdk::json::JsonWriter w(out);
  w.BeginArray();
  for (const auto& id : GetApplicationAffinityIDs(applications)) w.String(id);
  w.EndArray();
  return out;
}

std::string RecordForLog(const AffinityEntity& r) {
  std::string out;
  sdk::json::JsonWriter w(out);
  WriteJson(w, r);
  return out;
}

}  // namespace

sdk::Status AddMetadataServiceEndpoints(sdk::resource::Router& router, const std::string& prefix,
                                        Configuration configuration) {
  auto applications = [configuration](const sdk::resource::ResourceRequest& req,
                                      sdk::resource::ResourceResponseWriter& w) {
    const sdk::Logger& logger = req.ctx.logger();
    logger.Debug("Metadata endpoint. Start getting applications");
    auto got = GetAggregated<std::vector<ApplicationMetadata>>(req.ctx, configuration,
                                                               "/applications", nullptr);
    if (!got.data.ok()) {
      logger.Error("Metadata endpoint. Failed to get applications", "error",
                   got.data.error().message());
      WriteErrorResponse(got.data.error(), w, got.debug);
      return;
    }
    std::vector<ApplicationMetadata>& applications = got.data->value;
    // Logged before the filter, so the line also shows the affinities that are about to be
    // dropped. The loop below moves records out, so this cannot be done after it.
    if (logger.Enabled(sdk::LogLevel::kDebug)) {
      logger.Debug("Metadata endpoint. Finish getting applications", "application affinities",
                   sdk::RawJson{AffinityIdsForLog(applications)});
    }
    std::vector<ApplicationMetadata> kept;
    for (auto& app : applications) {
      // The id is read before the record is moved. Kept records leave moved-from entries behind,
      // so applications must not be read after this loop.
      if (IsSupportedAffinity(app.AffinityEntity.Id)) kept.push_back(std::move(app));
    }
    // The callback refers to kept, so the body has to be written before this handler returns. When
    // nothing is kept it still writes an empty array.
    ResponseBody body{{"applications", [&kept](sdk::json::JsonWriter& jw) {
                         jw.BeginArray();
                         for (const auto& app : kept) WriteJson(jw, app);
                         jw.EndArray();
                       }}};
    WriteResponse(body, w, got.debug);
  };

  auto table = [configuration](const sdk::resource::ResourceRequest& req,
                               sdk::resource::ResourceResponseWriter& w) {
    const sdk::Logger& logger = req.ctx.logger();
    const std::string id = req.PathValue("tableId");
    logger.Debug("Metadata endpoint. Start getting table by id", "id", id);
    // The id forms exactly one segment, whatever it holds.
    const std::string path = "/tables/id/" + sdk::url::PathEscapeSegment(id);
    auto got = GetAggregated<TableMetadata>(req.ctx, configuration, path, nullptr);
    if (!got.data.ok()) {
      logger.Error("Metadata endpoint. Failed to get table by id", "table_id", id, "error",
                   got.data.error().message());
      WriteErrorResponse(got.data.error(), w, got.debug);
      return;
    }
    const TableMetadata& table = got.data->value;
    logger.Debug("Metadata endpoint. Finish getting table by id", "id", id, "affinity",
                 sdk::RawJson{RecordForLog(table.AffinityEntity)});
    // The callback refers to the table inside got, which must stay alive and unchanged until
    // WriteResponse has run.
    ResponseBody body{{"table", [&table](sdk::json::JsonWriter& jw) { WriteJson(jw, table); }}};
    WriteResponse(body, w, got.debug);
  };

  // A refused first route ends the registration, and the table route is then not added.
  if (auto s = router.Handle("GET", prefix + "/applications", applications); !s.ok()) return s;
  return router.Handle("GET", prefix + "/tables/id/{tableId}", table);
}

}  // namespace tessel
