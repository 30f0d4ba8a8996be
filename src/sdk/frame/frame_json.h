// Encodes a frame in Grafana's frame JSON form (schema plus data), for hosts that ask for JSON.
#pragma once

#include <string>

#include "sdk/frame/frame.h"

namespace sdk {

std::string EncodeFrameJson(const Frame& frame);

}  // namespace sdk
