// Writing optional lists the way every record writes them: an absent list as null, a present
// one (even empty) as an array.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/json/writer.h"

namespace tessel {

// `write_one(w, item)` writes each item of a present list.
template <typename T, typename Fn>
void WriteOptionalList(sdk::json::JsonWriter& w, const std::optional<std::vector<T>>& list,
                       Fn&& write_one) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& item : *list) write_one(w, item);
  w.EndArray();
}

inline void WriteOptionalStrings(sdk::json::JsonWriter& w,
                                 const std::optional<std::vector<std::string>>& list) {
  WriteOptionalList(w, list,
                    [](sdk::json::JsonWriter& out, const std::string& s) { out.String(s); });
}

}  // namespace tessel
