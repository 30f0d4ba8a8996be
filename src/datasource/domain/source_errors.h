// The errors of single sources (monitoring servers) that failed while others answered: the
// gateway reports them beside its data, and every frame built from that data carries them as
// notices.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessel {

// Source name and error text, in the order the gateway gave them.
using PerSourceErrors = std::vector<std::pair<std::string, std::string>>;

}  // namespace tessel
