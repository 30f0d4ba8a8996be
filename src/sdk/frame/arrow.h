// Encodes a frame as one Apache Arrow IPC file, the form Grafana decodes.
#pragma once

#include <string>

#include "sdk/frame/frame.h"

namespace sdk {

std::string EncodeArrowFile(const Frame& frame);

}  // namespace sdk
