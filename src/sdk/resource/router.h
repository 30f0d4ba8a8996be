// A small request router for resource calls: routes are a method plus a path pattern whose
// segments are literal text or "{name}" placeholders.
//
// Matching. The request's escaped path (ResourceRequest::raw_path) is split at "/" and every
// segment is percent-decoded once, so an escaped slash stays inside its segment: the raw
// path "/items/id/a%2Fb" matches "/items/id/{itemId}" with itemId "a/b". A literal segment
// matches the decoded segment byte for byte; a placeholder matches exactly one non-empty
// segment. The segment count must be equal: no prefix matching, and a trailing "/" is a
// segment of its own ("/items/" does not match "/items"). Paths are not cleaned: "." and ".."
// are ordinary segment values, so a placeholder may receive them and handlers must escape
// values before putting them into other paths (url::PathEscapeSegment).
// Routes are tried in the order they were added; the first whose pattern and method match
// handles the request.
//
// Answers the router writes itself, each with Content-Type application/json:
//   400 {"error":"invalid request path: <reason>"}  raw path with a bad "%" escape
//   405 {"error":"method not allowed"}               a pattern matches, no method does
//                                                    (header Allow lists the methods)
//   404 {"error":"not found"}                        nothing matches
//
// Thread-safety: add routes before sharing the router; Serve is const and may run on
// many threads at once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/result.h"
#include "sdk/resource/request.h"

namespace sdk::resource {

using Handler = std::function<void(const ResourceRequest&, ResourceResponseWriter&)>;

class Router {
 public:
  // Adds a route. Fails on an empty method, a pattern that does not start with "/", a
  // placeholder that is not a whole segment or has an empty or repeated name, a handler
  // that is empty, or a method and pattern that were added before.
  Status Handle(std::string_view method, std::string_view pattern, Handler handler);

  // Routes the request (filling its path_params) and lets the matching handler answer,
  // or answers 400/404/405 itself. Handler exceptions pass through.
  void Serve(ResourceRequest req, ResourceResponseWriter& w) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the placeholder's name
    bool placeholder = false;
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments;
    Handler handler;
  };

  std::vector<Route> routes_;
};

// Writes {"error": message} + "\n" with the given status and Content-Type application/json.
void WriteJsonError(ResourceResponseWriter& w, int status, std::string_view message);

}  // namespace sdk::resource
