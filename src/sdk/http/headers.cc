/*
 * Validates and looks up headers, and builds the list a request goes out with. OutgoingHeaders
 * copies the request's headers, then layers basic auth, custom and forwarded headers on that copy;
 * each step looks at what the earlier ones left, so their order decides which value wins.
 * Validation comes last and covers the merged list.
 */
#include "sdk/http/headers.h"

#include <absl/strings/escaping.h>

#include <unordered_set>

#include "sdk/text/ascii.h"
#include "sdk/text/quote.h"

namespace sdk::http {
namespace {

Status CheckHeader(const std::string& name, const std::string& value) {
  if (!ValidHeaderName(name)) {
    return Error::InvalidArgument("net/http: invalid header field name " + text::GoQuote(name));
  }
  if (!ValidHeaderValue(value)) {
    return Error::InvalidArgument("net/http: invalid header field value for " +
                                  text::GoQuote(name));
  }
  return Ok();
}

}  // namespace

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsHeaderTokenChar(c)) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  // Unsigned, so that bytes from 0x80 up, such as UTF-8 text, pass instead of comparing as
  // negative.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The pointer refers into `headers` and is valid only until that list changes.
const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (text::EqualsIgnoreCase(k, name)) return &v;
  }
  return nullptr;
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return FindHeader(headers, name) != nullptr;
}

std::string BasicAuthValue(std::string_view user, std::string_view password) {
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);
  return "Basic " + absl::Base64Escape(plain);
}

Result<Headers> OutgoingHeaders(const HttpClientOptions& options, const Headers& request,
                                const Headers& forwarded) {
  Headers out = request;

  // This runs before the custom headers, so a custom Authorization still replaces the value made
  // here.
  if (options.basic_auth && !HasHeader(out, "Authorization")) {
    out.emplace_back("Authorization",
                     BasicAuthValue(options.basic_auth->user, options.basic_auth->password));
  }

  // Replace by name: drop every header a custom one names, then add all custom values, so
  // that several custom values under one name all go out.
  if (!options.headers.empty()) {
    std::unordered_set<std::string> replaced;
    // Lower-cased names make the match case-insensitive: with "X-A: 1" in the request and custom
    // "x-a: 2" and "x-a: 3", the 1 goes and both 2 and 3 are sent.
    for (const auto& [name, value] : options.headers) replaced.insert(text::AsciiToLower(name));
    std::erase_if(out,
                  [&](const auto& h) { return replaced.count(text::AsciiToLower(h.first)) > 0; });
    for (const auto& [name, value] : options.headers) {
      out.emplace_back(CanonicalHeaderKey(name), value);
    }
  }

  if (options.forward_http_headers && !forwarded.empty()) {
    std::unordered_set<std::string> present;
    // The names are collected once, before the loop, so a forwarded header with several values
    // keeps them all instead of being blocked by its own first value.
    for (const auto& h : out) present.insert(text::AsciiToLower(h.first));
    for (const auto& [name, value] : forwarded) {
      if (present.count(text::AsciiToLower(name)) == 0)
        out.emplace_back(CanonicalHeaderKey(name), value);
    }
  }

  // A bad header that a custom one replaced is already gone here and does not fail the request.
  for (const auto& [name, value] : out) {
    if (Status s = CheckHeader(name, value); !s.ok()) return s.error();
  }
  return out;
}

}  // namespace sdk::http
