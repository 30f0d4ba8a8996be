// URL parsing and path joining with the rules of Go's net/url (url.Parse, URL.String,
// url.JoinPath), which is how the URLs of downstream requests are defined.
//
// Accepted by ParseUrl, as by Go: absolute URLs ("http://user:pw@host:8080/p?q#f"),
// scheme-relative and relative references, and opaque URLs ("mailto:x"). Refused, with a
// Go-like text `parse "<url>": <reason>`: control characters anywhere, a ":" first (missing
// scheme), a colon in the first segment of a relative path, a bad "%" escape in path,
// host, user info or fragment, a host holding characters a host may not hold (a blank for
// example), a port that is not decimal digits, invalid user info, and an IPv6 literal
// without "]". A password in the URL is shown as "xxxxx" in every error text.
//
// Deliberate difference from Go: a path is kept in the escaped form it was given, with only
// the bytes that may not stand in a path escaped on output. Go re-escapes the whole decoded
// path in some cases, which would turn an escaped "/" (%2F) inside a segment into a real
// separator; here it never does.
//
// ParsedUrl is a plain value; all functions are pure and thread-safe.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/result.h"

namespace sdk::url {

struct ParsedUrl {
  std::string scheme;  // lower case; empty for a relative reference
  std::string opaque;  // the text after "scheme:" when it does not start with "/"
  bool has_user = false;
  std::string username;                 // decoded
  std::optional<std::string> password;  // decoded; set when the user info holds ":"
  std::string host;                     // decoded host with ":port" if any ("h:8080", "[::1]:80")
  bool omit_host = false;               // "scheme:/path" (no "//"); kept on output
  std::string path;                     // decoded once
  std::string raw_path;                 // the path as given (escaped form)
  bool force_query = false;             // a lone "?" at the end
  std::string raw_query;                // without "?"; never decoded here
  std::string raw_fragment;             // without "#", escaped form

  // Host name without port and without IPv6 brackets.
  std::string Hostname() const;
  // Port digits, or empty.
  std::string Port() const;
  // The path in escaped form, fit to stand in a URL.
  std::string EscapedPath() const;
  // The URL as text (Go URL.String).
  std::string String() const;
  // String() with the password replaced by "xxxxx"; use this form for log lines.
  std::string Redacted() const;

  // Go URL.JoinPath: the own path first, then the elements (taken as escaped text), joined
  // by one "/" each; empty, "." and ".." segments resolved (never above the root); a
  // trailing "/" on the last element kept. Scheme, authority, query and fragment stay.
  // Fails when the joined path holds a bad "%" escape (Go silently kept the old path).
  Result<ParsedUrl> JoinPath(std::span<const std::string_view> elems) const;
  Result<ParsedUrl> JoinPath(std::initializer_list<std::string_view> elems) const {
    return JoinPath(std::span<const std::string_view>(elems.begin(), elems.size()));
  }
};

Result<ParsedUrl> ParseUrl(std::string_view raw);

// Go url.JoinPath(base, elems...): ParseUrl(base), JoinPath, String. Typical use:
//   JoinPath(base_url, {"/api/v1", "/items/id/" + PathEscapeSegment(id)})
Result<std::string> JoinPath(std::string_view base, std::span<const std::string_view> elems);
Result<std::string> JoinPath(std::string_view base, std::initializer_list<std::string_view> elems);
Result<std::string> JoinPath(std::string_view base, const std::vector<std::string>& elems);

// Go path.Clean on a "/"-separated path (lexical; "" gives ".").
std::string CleanPath(std::string_view path);

// The text with the password of an authority user info ("//user:pw@") replaced by "xxxxx";
// works on text that does not parse as a URL too. Meant for error texts and log lines.
std::string RedactUrlText(std::string_view raw);

}  // namespace sdk::url
