// Shared pieces of the URL module's escaping rules; not part of its public interface.
#pragma once

#include <string>
#include <string_view>

#include "sdk/core/result.h"

namespace sdk::url::internal {

// Which URL part a byte is escaped for; the rules differ per part (RFC 3986, as Go's
// net/url reads it).
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

// RFC 3986's sub-delims, "!$&'()*+,;=": the base of every part's set of literal bytes.
constexpr bool IsSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

bool ShouldEscape(unsigned char c, Mode mode);
std::string Escape(std::string_view s, Mode mode);
Result<std::string> Unescape(std::string_view s, Mode mode);

// Re-escapes text that is already in escaped form: valid %XX sequences are kept as they
// are, bytes that may stand in the part are kept, every other byte becomes %XX. Fails on a
// "%" not followed by two hex digits.
Result<std::string> NormalizeEscaped(std::string_view s, Mode mode);

}  // namespace sdk::url::internal
