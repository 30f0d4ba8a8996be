/*
 * Compiles route patterns into segments when they are added and compares them with a request's
 * decoded segments in a linear scan. Both sides are split by the same helper, so they agree on
 * empty segments and trailing slashes. Serving only reads the route list and changes its own copy
 * of the request. A route that fits the path but not the method is remembered, which tells a 405
 * from a 404.
 */
#include "sdk/resource/router.h"

#include <algorithm>
#include <utility>

#include "sdk/json/writer.h"
#include "sdk/url/escape.h"

namespace sdk::resource {
namespace {

bool ValidPlaceholderName(std::string_view name) {
  // Needed because all_of is true for an empty range, which would let "{}" through.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Splits a path after its leading "/" into its segments ("/" gives one empty segment).
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  // The path must not be empty; both callers check for the leading "/" first. The returned views
  // point into the caller's string, and "/items/" gives "items" and "".
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

Status Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  std::string where = std::string(method) + " " + std::string(pattern);
  if (method.empty()) return Error("route " + where + ": empty method");
  if (pattern.empty() || pattern[0] != '/') {
    return Error("route " + where + ": pattern must start with \"/\"");
  }
  if (!handler) return Error("route " + where + ": no handler");
  // The route stays local until every check has passed, so a failed call leaves routes_ unchanged.
  Route route{std::string(method), std::string(pattern), {}, std::move(handler)};
  for (std::string_view seg : SplitSegments(pattern)) {
    bool opens = seg.find('{') != std::string_view::npos;
    bool closes = seg.find('}') != std::string_view::npos;
    if (!opens && !closes) {
      route.segments.push_back({std::string(seg), false});
      continue;
    }
    // "v{id}" fails on its first character; "{a}{b}" has the right outer braces but fails because
    // the name "a}{b" contains braces.
    if (seg.size() < 2 || seg.front() != '{' || seg.back() != '}' ||
        !ValidPlaceholderName(seg.substr(1, seg.size() - 2))) {
      return Error("route " + where + ": a placeholder must be a whole segment \"{name}\"");
    }
    std::string name(seg.substr(1, seg.size() - 2));
    // Captured values are stored in a map by name, so a second {id} would overwrite the first.
    for (const auto& s : route.segments) {
      if (s.placeholder && s.text == name) {
        return Error("route " + where + ": placeholder {" + name + "} repeated");
      }
    }
    route.segments.push_back({std::move(name), true});
  }
  // Compares the pattern text, so "/a/{x}" and "/a/{y}" can both be added for one method; the
  // earlier one then answers.
  for (const auto& r : routes_) {
    if (r.method == route.method && r.pattern == route.pattern) {
      return Error("route " + where + ": added twice");
    }
  }
  routes_.push_back(std::move(route));
  return Ok();
}

void Router::Serve(ResourceRequest req, ResourceResponseWriter& w) const {
  if (req.raw_path.empty() || req.raw_path[0] != '/') {
    WriteJsonError(w, 404, "not found");
    return;
  }
  std::vector<std::string> segments;
  // Every segment is decoded before a route is tried, so a bad escape gives 400 even when no route
  // would have matched.
  for (std::string_view raw : SplitSegments(req.raw_path)) {
    auto decoded = url::PathUnescape(raw);
    if (!decoded.ok()) {
      WriteJsonError(w, 400, "invalid request path: " + decoded.error().message());
      return;
    }
    segments.push_back(std::move(*decoded));
  }

  std::vector<std::string> allowed;
  for (const auto& route : routes_) {
    // Equal counts also keep the indexing of route.segments below in range.
    if (route.segments.size() != segments.size()) continue;
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) {
      const Segment& s = route.segments[i];
      match = s.placeholder ? !segments[i].empty() : s.text == segments[i];
    }
    if (!match) continue;
    // Methods are compared with case. The scan goes on because a later route may fit both path and
    // method; a method shared by several fitting patterns is listed once.
    if (route.method != req.method) {
      if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end()) {
        allowed.push_back(route.method);
      }
      continue;
    }
    req.path_params.clear();
    for (size_t i = 0; i < segments.size(); ++i) {
      if (route.segments[i].placeholder) {
        // Moving is fine here: the function returns after the handler, so the segments are not
        // read again.
        req.path_params[route.segments[i].text] = std::move(segments[i]);
      }
    }
    route.handler(req, w);
    return;
  }
  if (!allowed.empty()) {
    std::string allow;
    for (const auto& m : allowed) {
      if (!allow.empty()) allow += ", ";
      allow += m;
    }
    w.SetHeader("Allow", std::move(allow));
    WriteJsonError(w, 405, "method not allowed");
    return;
  }
  WriteJsonError(w, 404, "not found");
}

// Content-Type and status must be set before the write, which would otherwise sniff a type and
// latch 200. If the writer already has a status, that one stays and this body is appended.
void WriteJsonError(ResourceResponseWriter& w, int status, std::string_view message) {
  std::string body;
  json::JsonWriter(body).BeginObject().Key("error").String(message).EndObject();
  body.push_back('\n');
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}

}  // namespace sdk::resource
