#include "sdk/frame/arrow.h"

namespace sdk {

// Placeholder until the Arrow writer lands.
std::string EncodeArrowFile(const Frame&) { return {}; }

}  // namespace sdk
