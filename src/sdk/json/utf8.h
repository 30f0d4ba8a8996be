// UTF-8 validation shared by the JSON reader (which repairs text) and writer (which escapes it).
#pragma once

#include <cstddef>
#include <string_view>

namespace sdk::json {

// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when the bytes
// there do not form one (overlong forms, surrogates and code points past U+10FFFF included).
size_t ValidUtf8Length(std::string_view s, size_t i);

}  // namespace sdk::json
