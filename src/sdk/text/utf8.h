// UTF-8 validation and repair: one validator for every place that takes text from outside
// (JSON, URLs, error texts, reply fields).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sdk::text {

// Whether the whole text is valid UTF-8, by the same rules as ValidUtf8Length; fast on the
// usual all-ASCII text.
bool IsValidUtf8(std::string_view s);

// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when the bytes
// there do not form one (overlong forms, surrogates and code points past U+10FFFF included).
size_t ValidUtf8Length(std::string_view s, size_t i);

// Appends text to out with every byte that does not start or continue a valid UTF-8
// sequence replaced by U+FFFD, one replacement per byte.
void AppendValidUtf8(std::string& out, std::string_view text);

// The text with invalid bytes replaced as AppendValidUtf8 does; valid text is returned as it
// came, without a copy.
std::string ToValidUtf8(std::string text);

}  // namespace sdk::text
