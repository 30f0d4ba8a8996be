// The single way every resource route writes its answer: one JSON object with the route's
// members and "__gateway_debug", members in ascending byte order, one newline after it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sdk/core/result.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"
#include "sdk/resource/request.h"

namespace tessel {

// Members of a success answer: name to a function that writes the member's value.
using ResponseBody = std::map<std::string, std::function<void(sdk::json::JsonWriter&)>>;

// Status 200, "Content-Type: application/json" and the body's members plus
// "__gateway_debug" = debug.
void WriteResponse(const ResponseBody& body, sdk::resource::ResourceResponseWriter& w,
                   const sdk::json::Value& debug);

// Status 500 and {"__gateway_debug": debug, "error": text}; no content type of its own.
void WriteErrorResponse(const sdk::Error& error, sdk::resource::ResourceResponseWriter& w,
                        const sdk::json::Value& debug);

}  // namespace tessel
