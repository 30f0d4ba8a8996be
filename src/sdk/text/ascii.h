// ASCII letter case, as HTTP header names, URL schemes and protocol keywords use it. Other
// bytes, UTF-8 included, compare and copy unchanged. (Debian's Abseil has its own
// string_view type, so its string functions do not take std::string_view.)
#pragma once

#include <string>
#include <string_view>

namespace sdk::text {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string AsciiToLower(std::string_view s);
std::string AsciiToUpper(std::string_view s);

}  // namespace sdk::text
