#include "sdk/frame/frame_json.h"

namespace sdk {

// Placeholder until the frame JSON writer lands.
std::string EncodeFrameJson(const Frame&) { return "{}"; }

}  // namespace sdk
