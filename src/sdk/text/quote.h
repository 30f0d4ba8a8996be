// Quoting of outside text inside error messages, byte for byte as Go's strconv.Quote does it,
// because the host and its users compare our error texts with those of Go plugins.
#pragma once

#include <string>
#include <string_view>

namespace sdk::text {

// "a\"b\n" for a"b<newline>: valid UTF-8 is kept, invalid bytes and control characters are
// escaped.
std::string GoQuote(std::string_view s);

}  // namespace sdk::text
