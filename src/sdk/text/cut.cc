#include "sdk/text/cut.h"

namespace sdk::text {

std::string CutText(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Back off over continuation bytes so that a sequence is not split; a run longer than a
  // sequence can be is not UTF-8 anyway and is cut where it stands.
  size_t end = max_bytes;
  for (size_t back = 0;
       back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) {
    --end;
  }
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = max_bytes;
  std::string out(text.substr(0, end));
  out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace sdk::text
