// StructToMap: a record's members by their JSON names, for writing it as the members of an
// answer object. Written for the agents payload, the one record that goes through it.
#pragma once

#include "datasource/domain/records.h"
#include "datasource/endpoints/write_response.h"

namespace tessel {

// {"agents", "groups", "unsupportedAgents"}: each map, or null when the gateway sent none.
ResponseBody StructToMap(const AgentsResponse& r);

}  // namespace tessel
