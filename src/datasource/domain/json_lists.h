// Writing optional lists the way every record writes them: an absent list as null, a present
// one (even empty) as an array.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/json/writer.h"

namespace tessel {

inline void WriteOptionalStrings(sdk::json::JsonWriter& w,
                                 const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& s : *list) w.String(s);
  w.EndArray();
}

}  // namespace tessel
