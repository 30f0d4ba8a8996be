/*
 * Turns an agents response into three named writers that produce JSON only when called. They refer
 * into the response, so it must outlive the returned body.
 */
#include "datasource/endpoints/struct_to_map.h"

namespace tessel {
namespace {

template <typename T>
std::function<void(sdk::json::JsonWriter&)> MapWriter(
    const std::optional<std::map<std::string, T>>& m) {
  return [&m](sdk::json::JsonWriter& w) {
    // An absent map becomes null, while a present but empty one becomes {}.
    if (!m) {
      w.Null();
      return;
    }
    w.BeginObject();
    for (const auto& [key, value] : *m) {
      w.Key(key);
      WriteJson(w, value);
    }
    w.EndObject();
  };
}

}  // namespace

ResponseBody StructToMap(const AgentsResponse& r) {
  return ResponseBody{{"agents", MapWriter(r.Agents)},
                      {"groups", MapWriter(r.Groups)},
                      {"unsupportedAgents", MapWriter(r.UnsupportedAgents)}};
}

}  // namespace tessel
