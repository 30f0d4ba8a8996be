#include "sdk/http/pem.h"

#include <functional>
#include <string>

namespace sdk::http {
namespace {

int Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes a padded base64 body with white space between characters; false on any error.
bool DecodeBase64(std::string_view body, std::string& out) {
  std::string digits;
  for (unsigned char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    digits += static_cast<char>(c);
  }
  if (digits.empty() || digits.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && digits[digits.size() - 1 - pad] == '=') ++pad;
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < digits.size() - pad; ++i) {
    int d = Base64Digit(static_cast<unsigned char>(digits[i]));
    if (d < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return true;
}

// Calls `accept(type, der)` for each framed block until it returns true.
bool AnyBlock(std::string_view pem,
              const std::function<bool(std::string_view, const std::string&)>& accept) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  size_t pos = 0;
  while ((pos = pem.find(kBegin, pos)) != std::string_view::npos) {
    size_t type_start = pos + kBegin.size();
    size_t type_end = pem.find(kDashes, type_start);
    if (type_end == std::string_view::npos) return false;
    std::string_view type = pem.substr(type_start, type_end - type_start);
    std::string end_marker = "-----END " + std::string(type) + "-----";
    size_t body_start = type_end + kDashes.size();
    size_t body_end = pem.find(end_marker, body_start);
    if (body_end == std::string_view::npos) return false;
    std::string der;
    if (type.find('\n') == std::string_view::npos &&
        DecodeBase64(pem.substr(body_start, body_end - body_start), der) && accept(type, der)) {
      return true;
    }
    pos = body_end + end_marker.size();
  }
  return false;
}

}  // namespace

bool HasPemCertificate(std::string_view pem) {
  return AnyBlock(pem, [](std::string_view type, const std::string& der) {
    return type == "CERTIFICATE" && !der.empty() && static_cast<unsigned char>(der[0]) == 0x30;
  });
}

bool HasPemPrivateKey(std::string_view pem) {
  return AnyBlock(pem, [](std::string_view type, const std::string& der) {
    return type.ends_with("PRIVATE KEY") && !der.empty();
  });
}

}  // namespace sdk::http
