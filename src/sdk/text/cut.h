// Texts from outside (a peer's error page, a body that did not decode) shown to people: in an
// error, a log line. A body can be of any size, and the whole of it in an error or on stderr
// costs memory, time and the host's patience in proportion; the start of it says what it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sdk::text {

inline constexpr size_t kMaxShownBytes = size_t{64} << 10;

// `text` when it has at most `max_bytes`; otherwise its first bytes up to `max_bytes`, ended on
// a UTF-8 sequence boundary, and "... (N bytes)" with the whole length.
std::string CutText(std::string_view text, size_t max_bytes = kMaxShownBytes);

}  // namespace sdk::text
