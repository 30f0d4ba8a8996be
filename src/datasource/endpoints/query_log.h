// Data queries as JSON for log lines.
#pragma once

#include <string>
#include <vector>

#include "sdk/backend/query_data.h"

namespace tessel {

// The data queries as a JSON list, for log lines.
std::string DataQueriesForLog(const std::vector<sdk::DataQuery>& queries);
std::string DataQueryForLog(const sdk::DataQuery& query);

}  // namespace tessel
