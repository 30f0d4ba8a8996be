// The affinities (monitored products) this deployment of the plugin supports. The query editor
// only offers applications whose affinity is listed here.
#pragma once

#include <string_view>

namespace tessel {

// Exact, case-sensitive membership. The set is built once, on first use, and read-only after.
bool IsSupportedAffinity(std::string_view affinity_id);

}  // namespace tessel
