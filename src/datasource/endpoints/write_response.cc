/*
 * Assembles a JSON object in a string and passes it to the response writer in a single Write,
 * after the status has been set.
 */
#include "datasource/endpoints/write_response.h"

namespace tessel {

void WriteResponse(const ResponseBody& body, sdk::resource::ResourceResponseWriter& w,
                   const sdk::json::Value& debug) {
  w.SetHeader("Content-Type", "application/json");
  ResponseBody members = body;
  // Replaces a route's own member of this name, if there is one. Capturing debug by reference
  // works because the function runs before this call returns.
  members["__gateway_debug"] = [&debug](sdk::json::JsonWriter& jw) { sdk::json::Write(jw, debug); };
  w.WriteHeader(200);
  std::string out;
  sdk::json::JsonWriter jw(out);
  jw.BeginObject();
  for (const auto& [name, write] : members) {
    jw.Key(name);
    write(jw);
  }
  jw.EndObject();
  out += '\n';
  w.Write(out);
}

void WriteErrorResponse(const sdk::Error& error, sdk::resource::ResourceResponseWriter& w,
                        const sdk::json::Value& debug) {
  w.WriteHeader(500);
  std::string out;
  sdk::json::JsonWriter jw(out);
  jw.BeginObject();
  // Keys are written by hand here, in byte order: '_' (0x5F) comes before 'e' (0x65).
  jw.Key("__gateway_debug");
  sdk::json::Write(jw, debug);
  jw.Key("error").String(error.message());
  jw.EndObject();
  out += '\n';
  w.Write(out);
}

}  // namespace tessel
