// The HTTP-style request and response that resource routes work with. A resource call
// from the host becomes one ResourceRequest (see adapter.h); a route answers through a
// ResourceResponseWriter, which behaves like Go's http.ResponseWriter as the host's
// plugin layers use it: the first status counts, writing a body first implies 200 and
// sniffs a Content-Type when none is set.
//
// Both are plain per-call values and not synchronised; a route uses them from one thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/backend/plugin_context.h"
#include "sdk/context/context.h"
#include "sdk/core/header_names.h"
#include "sdk/url/escape.h"

namespace sdk::resource {

// Header names and their values. Names set through the writer are canonical
// ("Content-Type"); lookups ignore letter case.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

using sdk::CanonicalHeaderKey;

// The first value of header `name` (any letter case), or "".
std::string HeaderValue(const HeaderMap& headers, std::string_view name);

struct ResourceRequest {
  explicit ResourceRequest(Context context) : ctx(std::move(context)) {}

  // The call's context: logger, cancellation, forwarded headers, and the signed-in user.
  Context ctx;
  PluginContext plugin_context;
  std::string method;
  // "/" + path, then "?" + raw_query when there is a query.
  std::string target;
  // The path in escaped form, starting with "/"; routes are matched on it.
  std::string raw_path;
  // raw_path with percent-escapes undone once; empty when it does not decode.
  std::string path;
  std::string raw_query;
  // raw_query parsed; pairs that do not decode are left out.
  url::Values query;
  HeaderMap headers;
  std::string body;
  // Values of the matched pattern's {name} segments, each decoded once. Set by the router.
  std::map<std::string, std::string, std::less<>> path_params;

  // The value of {name} in the matched pattern, or "" when the pattern has no such segment.
  std::string PathValue(std::string_view name) const;
  // The first value of query parameter `name`, or "".
  std::string QueryValue(std::string_view name) const;
  // The first value of request header `name` (any letter case), or "".
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

class ResourceResponseWriter {
 public:
  // Headers as they will be sent. They may be changed until the answer is sent, also
  // after WriteHeader.
  HeaderMap& headers() { return headers_; }
  const HeaderMap& headers() const { return headers_; }
  // Replaces all values of `name` (canonicalised) with `value`.
  void SetHeader(std::string_view name, std::string value);
  // Adds one value to `name` (canonicalised).
  void AddHeader(std::string_view name, std::string value);
  std::string Header(std::string_view name) const { return HeaderValue(headers_, name); }

  // Sets the status; only the first call counts, and none counts after a body was written.
  // A code outside 100..999 cannot travel to the host and is recorded as 500.
  void WriteHeader(int status);
  // Appends to the body. The first write before any WriteHeader sets status 200 and, when
  // neither Content-Type nor Transfer-Encoding is set, a Content-Type sniffed from `data`
  // (see sniff.h).
  void Write(std::string_view data);

  bool wrote_header() const { return wrote_header_; }
  // The status that will be sent: the one set, else 200.
  int status() const { return wrote_header_ ? status_ : 200; }
  const std::string& body() const { return body_; }
  std::string TakeBody() { return std::move(body_); }

 private:
  HeaderMap headers_;
  std::string body_;
  int status_ = 200;
  bool wrote_header_ = false;
};

}  // namespace sdk::resource
