// Fuzz target: the gateway's JSON answers. One document is read with the JSON reader, then
// decoded into every record the plugin reads from the gateway (the aggregated envelope around
// applications, one table, agents and situation events; the actions answer; the health
// answer; the error body) and, where the route would answer, written back the way the route
// writes it. The written answers and the generic value writers' output must parse again, and
// writing a value read back from our own output must give the same text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/domain/records.h"
#include "datasource/endpoints/query_endpoint.h"
#include "datasource/endpoints/struct_to_map.h"
#include "datasource/endpoints/write_response.h"
#include "datasource/frames/situation_frames.h"
#include "datasource/gateway/client.h"
#include "fuzz_common.h"
#include "sdk/json/decode.h"
#include "sdk/resource/request.h"

namespace {

using sdk::json::Value;

// The health answer's shape; the plugin's own record is private to the health check.
struct HealthEntry {
  int64_t Id = 0;
  std::string Status;
  std::string Url;
};
struct HealthAnswer {
  std::map<int64_t, HealthEntry> KelStatuses;
  std::map<std::string, Value> Debug;
};
sdk::Status DecodeJson(const Value& v, HealthEntry& r) {
  return sdk::json::DecodeObject(
      v, "kelStatus",
      {{"id", &r.Id, sdk::json::DecodeInt}, {"status", &r.Status}, {"url", &r.Url}});
}
sdk::Status DecodeJson(const Value& v, HealthAnswer& r) {
  return sdk::json::DecodeObject(v, "checkHealthResponse",
                                 {{"kelStatuses", &r.KelStatuses}, {"__debug", &r.Debug}});
}

void CheckParses(const sdk::resource::ResourceResponseWriter& w) {
  auto parsed = sdk::json::Parse(w.body());
  FUZZ_CHECK(parsed.ok() && parsed->is_object(), w.body());
}

void CheckAnswerParses(const tessel::ResponseBody& body, const Value& debug) {
  sdk::resource::ResourceResponseWriter w;
  tessel::WriteResponse(body, w, debug);
  CheckParses(w);
}

void CheckErrorParses(const sdk::Error& error, const Value& debug) {
  sdk::resource::ResourceResponseWriter w;
  tessel::WriteErrorResponse(error, w, debug);
  CheckParses(w);
}

// What GetAggregated does with a decoded body, then the route's answer.
template <typename T, typename MakeBody>
void Envelope(const Value& doc, MakeBody&& make_body) {
  tessel::aggregatedGatewayResponse<T> envelope;
  if (!sdk::json::Decode(doc, envelope).ok()) return;
  Value debug;
  if (envelope.DebugData) debug = *envelope.DebugData;
  const sdk::Status judged =
      tessel::JudgeEnvelope(200, envelope.Data.has_value(), envelope.Status, envelope.GatewayError);
  if (!judged.ok()) {
    CheckErrorParses(judged.error(), debug);
    return;
  }
  tessel::PerSourceErrors per_server;
  if (envelope.PerQensErrors) {
    for (auto& [server, text] : *envelope.PerQensErrors) per_server.emplace_back(server, text);
  }
  make_body(*envelope.Data, debug, per_server);
}

void Situations(const std::vector<tessel::SituationEvent>& events, const Value& debug,
                const tessel::PerSourceErrors& per_server) {
  const auto frames =
      tessel::SituationFrames(events, tessel::GatewayDebugCustom(debug), per_server);
  FUZZ_CHECK(frames.size() == 1, "situation frames");
  FUZZ_CHECK(events.empty() || frames[0].Rows() == events.size(), "event rows");
  for (const auto& frame : frames) fuzzing::CheckFrameEncodes(frame);
}

// Generic writers: their output reads back, and is a fixed point after one round.
void RoundTrip(const Value& v) {
  std::string once;
  {
    sdk::json::JsonWriter w(once);
    sdk::json::Write(w, v);
  }
  auto again = sdk::json::Parse(once);
  FUZZ_CHECK(again.ok(), once);
  std::string twice;
  {
    sdk::json::JsonWriter w(twice);
    sdk::json::Write(w, *again);
  }
  FUZZ_CHECK(once == twice, once + "\n--\n" + twice);

  const std::string compact = sdk::json::ToCompactJson(v);
  auto reread = sdk::json::Parse(compact);
  FUZZ_CHECK(reread.ok(), compact);
  FUZZ_CHECK(sdk::json::ToCompactJson(*reread) == compact, compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The error body is read from any answer, parsable or not.
  (void)tessel::ParseJsonGatewayError(text, 502);

  auto doc = sdk::json::Parse(text);
  if (!doc.ok()) return 0;
  RoundTrip(*doc);

  Envelope<std::vector<tessel::ApplicationMetadata>>(
      *doc, [](const auto& apps, const Value& debug, const auto&) {
        (void)tessel::GetApplicationAffinityIDs(apps);
        tessel::ResponseBody body{{"applications", [&apps](sdk::json::JsonWriter& jw) {
                                     jw.BeginArray();
                                     for (const auto& app : apps) tessel::WriteJson(jw, app);
                                     jw.EndArray();
                                   }}};
        CheckAnswerParses(body, debug);
      });
  Envelope<tessel::TableMetadata>(*doc, [](const auto& table, const Value& debug, const auto&) {
    tessel::ResponseBody body{
        {"table", [&table](sdk::json::JsonWriter& jw) { tessel::WriteJson(jw, table); }}};
    CheckAnswerParses(body, debug);
  });
  Envelope<tessel::AgentsResponse>(*doc, [](const auto& agents, const Value& debug, const auto&) {
    const tessel::ResponseBody body = tessel::StructToMap(agents);
    CheckAnswerParses(body, debug);
  });
  Envelope<std::vector<tessel::SituationEvent>>(*doc, Situations);

  tessel::gatewayActionsResponse actions;
  if (sdk::json::Decode(*doc, actions).ok() && actions.Error.empty()) {
    const auto& list = actions.Data;
    tessel::ResponseBody body{{"actions", [&list](sdk::json::JsonWriter& jw) {
                                 if (!list) {
                                   jw.Null();
                                   return;
                                 }
                                 jw.BeginArray();
                                 for (const auto& a : *list) tessel::WriteJson(jw, a);
                                 jw.EndArray();
                               }}};
    CheckAnswerParses(body, Value());
  }

  HealthAnswer health;
  (void)sdk::json::Decode(*doc, health);
  return 0;
}
