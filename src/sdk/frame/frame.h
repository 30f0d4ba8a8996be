// Data frames: a named, ordered list of typed fields of equal length, with optional meta.
// (Placeholder: the frame module defines the full model.)
#pragma once

#include <string>
#include <vector>

namespace sdk {

struct Frame {
  std::string name;
  std::string ref_id;
};

}  // namespace sdk
