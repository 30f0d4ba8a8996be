// Percent-encoding of URL parts and form encoding of query parameters, byte for byte as
// Go's net/url does it (PathEscape, QueryEscape, PathUnescape, QueryUnescape, Values),
// because the host and the downstream services read our URLs with those rules.
//
// Identifiers put into a downstream request's path must each form exactly one segment.
// Escape them with PathEscapeSegment (or EscapeDotSegment on top of QueryEscape) before
// they are joined: "/" becomes %2F, and a whole-segment "." or ".." is written as %2E or
// %2E%2E so that path joining never resolves it. An empty identifier cannot form a segment
// at all (joining drops empty segments); callers must not put one into a path.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/core/result.h"

namespace sdk::url {

// Query parameters: a key maps to its values in the order they were added.
using Values = std::map<std::string, std::vector<std::string>>;

// Escapes s for use inside one path segment (Go url.PathEscape): everything but letters,
// digits, "-_.~" and "$&+:=@" becomes %XX (upper-case hex); "/" gives %2F, "%" gives %25.
std::string PathEscape(std::string_view s);

// PathEscape, then EscapeDotSegment: the result is always exactly one non-dot segment
// (for non-empty s).
std::string PathEscapeSegment(std::string_view s);

// Returns "%2E" for ".", "%2E%2E" for "..", and escaped unchanged otherwise. Use it on a
// segment that is already escaped (PathEscape or QueryEscape output).
std::string EscapeDotSegment(std::string escaped);

// Escapes s for a query component (Go url.QueryEscape): letters, digits and "-_.~" stay,
// a blank becomes "+", every other byte %XX.
std::string QueryEscape(std::string_view s);

// Undoes QueryEscape: %XX becomes that byte, "+" a blank. Fails with
// `invalid URL escape "%zz"` on a "%" not followed by two hex digits.
Result<std::string> QueryUnescape(std::string_view s);

// Undoes PathEscape: like QueryUnescape but "+" stays "+".
Result<std::string> PathUnescape(std::string_view s);

// Form encoding (Go url.Values.Encode): keys in ascending byte order, the values of a key
// in their order, "key=value" pairs joined by "&", both sides QueryEscape'd. A key without
// values gives no pair, so the result may be empty even when `values` is not.
std::string EncodeForm(const Values& values);

// Parses a raw query (no leading "?") like Go url.ParseQuery: pairs split on "&", each
// "key=value" (or "key" alone, value empty) query-unescaped. Fails on the first pair that
// does not decode or that holds ";" (`invalid semicolon separator in query`).
Result<Values> ParseQuery(std::string_view raw_query);

// Like ParseQuery but keeps every pair that decodes and drops the others, as Go's
// URL.Query() does.
Values ParseQueryLenient(std::string_view raw_query);

}  // namespace sdk::url
