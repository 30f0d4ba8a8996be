/*
 * Turns the gateway's JSON into record structs and writes most of them back. Each DecodeJson hands
 * DecodeObject a table of keys and field addresses, and nested records are reached through the
 * overload for their own type. Each WriteJson opens one object, writes its keys in a fixed order
 * and calls the overloads of the records inside it, with lists and maps going through WriteList
 * and WriteMap. The reading and writing sides share no key table, so a key added or renamed on one
 * side must be changed on the other by hand. Situation events and the two response wrappers are
 * only read.
 */
#include "datasource/domain/records.h"

#include "datasource/domain/json_lists.h"
#include "datasource/domain/time_text.h"
#include "sdk/json/decode.h"

namespace tessel {

using sdk::json::DecodeObject;
using sdk::json::JsonWriter;
using sdk::json::Value;

namespace {

// The lambda fixes the item type, so overload resolution picks the WriteJson that belongs to T.
template <typename T>
void WriteList(JsonWriter& w, const std::optional<std::vector<T>>& list) {
  WriteOptionalList(w, list, [](JsonWriter& out, const T& item) { WriteJson(out, item); });
}

// An absent map becomes null and an empty one {}. Keys come out in the sorted order of std::map,
// not in the order they arrived: "b" then "a" is written as "a" then "b".
template <typename T>
void WriteMap(JsonWriter& w, const std::optional<std::map<std::string, T>>& map) {
  if (!map) {
    w.Null();
    return;
  }
  w.BeginObject();
  for (const auto& [key, item] : *map) {
    w.Key(key);
    // The branch is chosen at compile time and the others are discarded for that T. A plain if
    // would not build, because String(item) has no meaning for a ColumnMetadata. Extensions takes
    // the text branch, Enums the Value branch and Columns the last one.
    if constexpr (std::is_same_v<T, std::string>) {
      w.String(item);
    } else if constexpr (std::is_same_v<T, Value>) {
      sdk::json::Write(w, item);
    } else {
      WriteJson(w, item);
    }
  }
  w.EndObject();
}

// The event's time: RFC 3339 text (null or missing keeps the zero time).
sdk::Status DecodeEventTime(const Value& v, TimeValue& out) {
  // Returns before touching out, so the zero time that SituationEvent starts with stays in place.
  if (v.is_null()) return sdk::Ok();
  if (!v.is_string()) return sdk::json::TypeError(v, "time.Time");
  // Parsed into a local first: on bad text the error goes back and out keeps its earlier value.
  auto t = ParseRFC3339(v.as_string());
  if (!t.ok()) return t.error();
  out = *t;
  return sdk::Ok();
}

}  // namespace

// Takes the Id of the nested AffinityEntity, not the application's own Id, which has the same type
// and is easy to confuse with it. Duplicates stay: two applications sharing an affinity yield its
// identifier twice, so positions still line up with the input.
std::vector<tessel::AffinityId> GetApplicationAffinityIDs(
    const std::vector<ApplicationMetadata>& applications) {
  std::vector<tessel::AffinityId> ids;
  ids.reserve(applications.size());
  for (const auto& a : applications) ids.push_back(a.AffinityEntity.Id);
  return ids;
}

sdk::Status DecodeJson(const Value& v, AffinityEntity& r) {
  return DecodeObject(v, "AffinityEntity",
                      {{"id", &r.Id},
                       {"displayText", &r.DisplayText},
                       {"productCode", &r.ProductCode},
                       {"symbol", &r.Symbol}});
}

sdk::Status DecodeJson(const Value& v, ApplicationTableMetadata& r) {
  return DecodeObject(v, "ApplicationTableMetadata",
                      {{"id", &r.Id},
                       {"name", &r.Name},
                       {"historyCollectionEligibility", &r.HistoryCollectionEligibility}});
}

// "tables" and "affinityEntity" are nested records; their field types lead DecodeObject to the
// overloads above.
sdk::Status DecodeJson(const Value& v, ApplicationMetadata& r) {
  return DecodeObject(v, "ApplicationMetadata",
                      {{"applicationCode", &r.ApplicationCode},
                       {"applicationName", &r.ApplicationName},
                       {"productCode", &r.ProductCode},
                       {"id", &r.Id},
                       {"version", &r.Version, sdk::json::DecodeInt},
                       {"tables", &r.Tables},
                       {"affinityEntity", &r.AffinityEntity}});
}

// Enum values are kept as generic JSON values, so they may have any shape, whereas the values
// under "extensions" are read as strings.
sdk::Status DecodeJson(const Value& v, ColumnMetadata& r) {
  return DecodeObject(v, "ColumnMetadata",
                      {{"id", &r.Id},
                       {"name", &r.Name},
                       {"attributeName", &r.AttributeName},
                       {"vbxName", &r.VbxName},
                       {"description", &r.Description},
                       {"type", &r.Type},
                       {"maxLength", &r.MaxLength},
                       {"sortType", &r.SortType},
                       {"version", &r.Version},
                       {"defaultSortDirection", &r.DefaultSortDirection},
                       {"enums", &r.Enums},
                       {"extensions", &r.Extensions},
                       {"scaleFactor", &r.ScaleFactor},
                       {"precision", &r.Precision},
                       {"printf", &r.Printf},
                       {"unit", &r.Unit},
                       {"timeSeriesRole", &r.TimeSeriesRole}});
}

// "columns" is an object keyed by string, not a list; each of its values is read by the
// ColumnMetadata overload.
sdk::Status DecodeJson(const Value& v, TableMetadata& r) {
  return DecodeObject(v, "TableMetadata",
                      {{"productCode", &r.ProductCode},
                       {"applicationCode", &r.ApplicationCode},
                       {"applicationName", &r.ApplicationName},
                       {"id", &r.Id},
                       {"name", &r.Name},
                       {"description", &r.Description},
                       {"columns", &r.Columns},
                       {"affinityEntity", &r.AffinityEntity},
                       {"versionOfIntroduction", &r.VersionOfIntroduction},
                       {"versionOfLastUpdate", &r.VersionOfLastUpdate}});
}

// Two version keys are read: "version" into a number and "versionString" into VersionStr, the one
// field here whose name differs from its key by more than letter case.
sdk::Status DecodeJson(const Value& v, Agent& r) {
  return DecodeObject(v, "Agent",
                      {{"originnode", &r.Originnode},
                       {"managingQens", &r.ManagingQens},
                       {"isOnline", &r.IsOnline},
                       {"version", &r.Version},
                       {"versionString", &r.VersionStr},
                       {"productCode", &r.ProductCode},
                       {"affinityEntity", &r.AffinityEntity}});
}

// "agents" holds identifiers only. The full Agent records arrive separately, in AgentsResponse.
sdk::Status DecodeJson(const Value& v, Group& r) {
  return DecodeObject(
      v, "Group",
      {{"name", &r.Name}, {"affinityEntity", &r.AffinityEntity}, {"agents", &r.Agents}});
}

// Pattern elements are taken as generic JSON values and stay uninterpreted here; variables must be
// strings.
sdk::Status DecodeJson(const Value& v, ActionCommand& r) {
  return DecodeObject(v, "ActionCommand", {{"pattern", &r.Pattern}, {"variables", &r.Variables}});
}

sdk::Status DecodeJson(const Value& v, ActionDefinition& r) {
  return DecodeObject(v, "ActionDefinition",
                      {{"id", &r.Id},
                       {"affinityId", &r.AffinityId},
                       {"name", &r.Name},
                       {"command", &r.Command},
                       {"version", &r.Version, sdk::json::DecodeInt}});
}

// LocalTimestamp needs its own decoder because the wire carries text while the field is a
// TimeValue. Text that ParseRFC3339 rejects is reported as an error, not replaced by the zero
// time.
sdk::Status DecodeJson(const Value& v, SituationEvent& r) {
  // Declares no JSON keys: members match the field names, in any letter case.
  return DecodeObject(v, "SituationEvent",
                      {{"Id", &r.Id},
                       {"Originnode", &r.Originnode},
                       {"Status", &r.Status},
                       {"Atomize", &r.Atomize},
                       {"Node", &r.Node},
                       {"LocalTimestamp", &r.LocalTimestamp, DecodeEventTime},
                       {"Result", &r.Result},
                       {"Sitcount", &r.Sitcount, sdk::json::DecodeInt},
                       {"Type", &r.Type},
                       {"Name", &r.Name}});
}

sdk::Status DecodeJson(const Value& v, AgentsResponse& r) {
  return DecodeObject(
      v, "AgentsResponse",
      {{"agents", &r.Agents}, {"groups", &r.Groups}, {"unsupportedAgents", &r.UnsupportedAgents}});
}

// The error text is stored like any other field. Nothing here turns a filled Error into a failed
// status, so the caller has to look at both the status and r.Error.
sdk::Status DecodeJson(const Value& v, gatewayActionsResponse& r) {
  return DecodeObject(v, "gatewayActionsResponse", {{"error", &r.Error}, {"data", &r.Data}});
}

// Writes a complete object, so callers put their key first and then call this for the value.
void WriteJson(JsonWriter& w, const AffinityEntity& r) {
  w.BeginObject();
  w.Key("id").String(r.Id);
  w.Key("displayText").String(r.DisplayText);
  w.Key("productCode").String(r.ProductCode);
  w.Key("symbol").String(r.Symbol);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ApplicationTableMetadata& r) {
  w.BeginObject();
  w.Key("id").String(r.Id);
  w.Key("name").String(r.Name);
  w.Key("historyCollectionEligibility").String(r.HistoryCollectionEligibility);
  w.EndObject();
}

// The application's "id" and the "id" inside "affinityEntity" are separate values at different
// levels, and both are written.
void WriteJson(JsonWriter& w, const ApplicationMetadata& r) {
  w.BeginObject();
  w.Key("applicationCode").String(r.ApplicationCode);
  w.Key("applicationName").String(r.ApplicationName);
  w.Key("productCode").String(r.ProductCode);
  w.Key("id").String(r.Id);
  w.Key("version").Int(r.Version);
  w.Key("tables");
  // With no Tables this still writes a value, null, so the key before it is never left without
  // one.
  WriteList(w, r.Tables);
  w.Key("affinityEntity");
  WriteJson(w, r.AffinityEntity);
  w.EndObject();
}

// Unset numbers and texts are written as 0 and "". After a round trip a reader can no longer tell
// a key that was missing from one that held such a value.
void WriteJson(JsonWriter& w, const ColumnMetadata& r) {
  w.BeginObject();
  w.Key("id").String(r.Id);
  w.Key("name").String(r.Name);
  w.Key("attributeName").String(r.AttributeName);
  w.Key("vbxName").String(r.VbxName);
  w.Key("description").String(r.Description);
  w.Key("type").String(r.Type);
  w.Key("maxLength").Int(r.MaxLength);
  w.Key("sortType").String(r.SortType);
  w.Key("version").Int(r.Version);
  w.Key("defaultSortDirection").String(r.DefaultSortDirection);
  w.Key("enums");
  WriteMap(w, r.Enums);
  w.Key("extensions");
  WriteMap(w, r.Extensions);
  w.Key("scaleFactor").Int(r.ScaleFactor);
  w.Key("precision").Int(r.Precision);
  w.Key("printf").String(r.Printf);
  w.Key("unit").String(r.Unit);
  w.Key("timeSeriesRole").String(r.TimeSeriesRole);
  w.EndObject();
}

// Each column is written as a full object under its map key, so the columns appear sorted by key.
void WriteJson(JsonWriter& w, const TableMetadata& r) {
  w.BeginObject();
  w.Key("productCode").String(r.ProductCode);
  w.Key("applicationCode").String(r.ApplicationCode);
  w.Key("applicationName").String(r.ApplicationName);
  w.Key("id").String(r.Id);
  w.Key("name").String(r.Name);
  w.Key("description").String(r.Description);
  w.Key("columns");
  WriteMap(w, r.Columns);
  w.Key("affinityEntity");
  WriteJson(w, r.AffinityEntity);
  w.Key("versionOfIntroduction").Int(r.VersionOfIntroduction);
  w.Key("versionOfLastUpdate").Int(r.VersionOfLastUpdate);
  w.EndObject();
}

// VersionStr goes back out under "versionString", the key it was read from.
void WriteJson(JsonWriter& w, const Agent& r) {
  w.BeginObject();
  w.Key("originnode").String(r.Originnode);
  w.Key("managingQens").String(r.ManagingQens);
  w.Key("isOnline").Bool(r.IsOnline);
  w.Key("version").Int(r.Version);
  w.Key("versionString").String(r.VersionStr);
  w.Key("productCode").String(r.ProductCode);
  w.Key("affinityEntity");
  WriteJson(w, r.AffinityEntity);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Group& r) {
  w.BeginObject();
  w.Key("name").String(r.Name);
  w.Key("affinityEntity");
  WriteJson(w, r.AffinityEntity);
  w.Key("agents");
  WriteOptionalStrings(w, r.Agents);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ActionCommand& r) {
  w.BeginObject();
  w.Key("pattern");
  // Pattern elements are generic values, so they are written by sdk::json::Write in whatever JSON
  // type they hold, with no conversion to text.
  WriteOptionalList(w, r.Pattern,
                    [](JsonWriter& out, const Value& v) { sdk::json::Write(out, v); });
  w.Key("variables");
  WriteOptionalStrings(w, r.Variables);
  w.EndObject();
}

// Command is a plain member, not an optional, so "command" is an object even when both of its
// lists are absent.
void WriteJson(JsonWriter& w, const ActionDefinition& r) {
  w.BeginObject();
  w.Key("id").String(r.Id);
  w.Key("affinityId").String(r.AffinityId);
  w.Key("name").String(r.Name);
  w.Key("command");
  WriteJson(w, r.Command);
  w.Key("version").Int(r.Version);
  w.EndObject();
}

}  // namespace tessel
