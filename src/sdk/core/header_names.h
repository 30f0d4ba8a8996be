// Header name rules shared by the HTTP client and the resource layer, as Go's net/textproto
// defines them. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sdk {

// An RFC 7230 token character.
bool IsHeaderTokenChar(unsigned char c);

// "x-grafana-user" -> "X-Grafana-User". A name holding a byte that is not a token character
// is returned unchanged, as Go's CanonicalMIMEHeaderKey does.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace sdk
