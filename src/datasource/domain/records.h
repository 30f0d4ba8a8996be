// The records the gateway sends about what is monitored: applications and tables, agents and
// groups, actions and situation events. Read with the common JSON reading rules and written
// back with every field present, in declared order (absent lists and maps as null).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "datasource/domain/query_params.h"
#include "datasource/domain/time_value.h"
#include "sdk/core/result.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace tessel {

using AgentId = std::string;
using EventType = std::string;

// The records below mirror JSON: their names are the wire's (README, "Naming").
// NOLINTBEGIN(readability-identifier-naming)
struct AffinityEntity {
  // The value that GetApplicationAffinityIDs collects.
  tessel::AffinityId Id;
  std::string DisplayText;
  std::string ProductCode;
  std::string Symbol;
};

// The short form of a table, as listed inside an application. TableMetadata is the long form, with
// columns.
struct ApplicationTableMetadata {
  std::string Id;
  std::string Name;
  std::string HistoryCollectionEligibility;
};

// Carries two affinity-typed identifiers, its own Id and the one inside AffinityEntity. Code that
// needs the affinity of the application reads the nested one.
struct ApplicationMetadata {
  std::string ApplicationCode;
  std::string ApplicationName;
  std::string ProductCode;
  tessel::AffinityId Id;
  // The initializer matters: a missing key leaves the field alone, and an int64_t without one
  // would hold an indeterminate value. The strings need none, since they start empty.
  int64_t Version = 0;
  // Absent and empty are different states: no value is written back as null, an empty vector as an
  // empty list.
  std::optional<std::vector<ApplicationTableMetadata>> Tables;
  // The type is qualified because the member has the same name. Unqualified, the name would change
  // its meaning inside the struct, which C++ does not allow.
  tessel::AffinityEntity AffinityEntity;
};

struct ColumnMetadata {
  std::string Id;
  std::string Name;
  std::string AttributeName;
  std::string VbxName;
  std::string Description;
  std::string Type;
  int64_t MaxLength = 0;
  std::string SortType;
  int64_t Version = 0;
  std::string DefaultSortDirection;
  // Kept as generic JSON values, so numbers, texts or objects survive reading and writing
  // unchanged in type.
  std::optional<std::map<std::string, sdk::json::Value>> Enums;
  std::optional<std::map<std::string, std::string>> Extensions;
  int64_t ScaleFactor = 0;
  int64_t Precision = 0;
  std::string Printf;
  std::string Unit;
  std::string TimeSeriesRole;
};

struct TableMetadata {
  std::string ProductCode;
  std::string ApplicationCode;
  std::string ApplicationName;
  std::string Id;
  std::string Name;
  std::string Description;
  // Ordered by key, so the order in which the columns were sent is lost.
  std::optional<std::map<std::string, ColumnMetadata>> Columns;
  tessel::AffinityEntity AffinityEntity;
  int64_t VersionOfIntroduction = 0;
  int64_t VersionOfLastUpdate = 0;
};

struct Agent {
  AgentId Originnode;
  AgentId ManagingQens;
  bool IsOnline = false;
  int64_t Version = 0;
  // Its JSON key is "versionString".
  std::string VersionStr;
  std::string ProductCode;
  tessel::AffinityEntity AffinityEntity;
};

struct Group {
  std::string Name;
  tessel::AffinityEntity AffinityEntity;
  // Identifiers, not records; details have to be looked up by AgentId in AgentsResponse.
  std::optional<std::vector<AgentId>> Agents;
};

struct ActionCommand {
  // Elements may be of any JSON type, unlike Variables, which holds only text.
  std::optional<std::vector<sdk::json::Value>> Pattern;
  std::optional<std::vector<std::string>> Variables;
};

struct ActionDefinition {
  std::string Id;
  tessel::AffinityId AffinityId;
  std::string Name;
  ActionCommand Command;
  int64_t Version = 0;
};

// Read only: there is no WriteJson for it. Its JSON keys are the member names themselves.
struct SituationEvent {
  std::string Id;
  std::string Originnode;
  std::string Status;
  std::string Atomize;
  std::string Node;
  // Starts at the zero time, which therefore also stands for an event whose time was null or
  // missing.
  TimeValue LocalTimestamp = TimeValue::Zero();
  std::string Result;
  int64_t Sitcount = 0;
  // EventType is just another name for std::string, so unknown types are accepted as they come.
  EventType Type;
  std::string Name;
};

// Supported and unsupported agents use the same record and are told apart only by the map they sit
// in. Each map may be absent on its own.
struct AgentsResponse {
  std::optional<std::map<AgentId, Agent>> Agents;
  std::optional<std::map<std::string, Group>> Groups;
  std::optional<std::map<AgentId, Agent>> UnsupportedAgents;
};

// Error and Data are independent members: either, both or neither may be filled, and the type does
// not enforce a choice.
struct gatewayActionsResponse {
  std::string Error;
  std::optional<std::vector<ActionDefinition>> Data;
};
// NOLINTEND(readability-identifier-naming)

// One affinity identifier per application (its affinityEntity.id), in order.
std::vector<tessel::AffinityId> GetApplicationAffinityIDs(
    const std::vector<ApplicationMetadata>& applications);

// A new record type needs its overload declared here if records in other files are to nest it,
// since nested fields are decoded by type.
sdk::Status DecodeJson(const sdk::json::Value& v, AffinityEntity& r);
sdk::Status DecodeJson(const sdk::json::Value& v, ApplicationTableMetadata& r);
sdk::Status DecodeJson(const sdk::json::Value& v, ApplicationMetadata& r);
sdk::Status DecodeJson(const sdk::json::Value& v, ColumnMetadata& r);
sdk::Status DecodeJson(const sdk::json::Value& v, TableMetadata& r);
sdk::Status DecodeJson(const sdk::json::Value& v, Agent& r);
sdk::Status DecodeJson(const sdk::json::Value& v, Group& r);
sdk::Status DecodeJson(const sdk::json::Value& v, ActionCommand& r);
sdk::Status DecodeJson(const sdk::json::Value& v, ActionDefinition& r);
sdk::Status DecodeJson(const sdk::json::Value& v, SituationEvent& r);
sdk::Status DecodeJson(const sdk::json::Value& v, AgentsResponse& r);
sdk::Status DecodeJson(const sdk::json::Value& v, gatewayActionsResponse& r);

// These append to a writer the caller owns and write one value each; any key before it is the
// caller's job.
void WriteJson(sdk::json::JsonWriter& w, const AffinityEntity& r);
void WriteJson(sdk::json::JsonWriter& w, const ApplicationTableMetadata& r);
void WriteJson(sdk::json::JsonWriter& w, const ApplicationMetadata& r);
void WriteJson(sdk::json::JsonWriter& w, const ColumnMetadata& r);
void WriteJson(sdk::json::JsonWriter& w, const TableMetadata& r);
void WriteJson(sdk::json::JsonWriter& w, const Agent& r);
void WriteJson(sdk::json::JsonWriter& w, const Group& r);
void WriteJson(sdk::json::JsonWriter& w, const ActionCommand& r);
void WriteJson(sdk::json::JsonWriter& w, const ActionDefinition& r);

}  // namespace tessel
