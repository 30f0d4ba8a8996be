/*
 * Guesses a MIME type from the first bytes of a body by running tests in a fixed order and
 * returning at the first hit. Markup is compared after leading white space, while binary
 * signatures are compared with the untrimmed data. The check for text comes last and decides
 * between the two fallback types. The helpers see a view that is already cut to the sniffing
 * limit, so their length checks refer to that shortened data.
 */
#include "sdk/resource/sniff.h"

#include <array>
#include <cstdint>

namespace sdk::resource {
namespace {

constexpr size_t kSniffLen = 512;

// Vertical tab (0x0B) is not in this set; as a leading byte it stays in the data and makes the
// text check fail.
bool IsWhiteSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// Keeps a short tag from matching a longer word: "<B>" is HTML, but "<base" does not match "<B".
bool IsTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

// The cast matters where char is signed: 0xFF would otherwise become -1 and break masks and range
// checks. There is no bounds check, so callers test the size first.
unsigned char At(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// An HTML opening: case-insensitive for letters, then a tag-terminating byte.
bool MatchesHtml(std::string_view data, std::string_view tag) {
  // The extra byte is the terminator, so data that ends right after "<P" does not match.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char want = At(tag, i);
    unsigned char got = At(data, i);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48), so tags must be given in upper case.
    // Other characters are compared unchanged; masking '<' (0x3C) would give 0x1C.
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (got != want) return false;
  }
  return IsTagTerminator(At(data, tag.size()));
}

// The mask must be at least as long as the pattern, and the pattern must hold zero wherever the
// mask does, or nothing can match.
bool MatchesMasked(std::string_view data, std::string_view mask, std::string_view pattern) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((At(data, i) & At(mask, i)) != At(pattern, i)) return false;
  }
  return true;
}

// Reads a big-endian box size, requires "ftyp" after it, then looks for a brand starting with
// "mp4" at four-byte steps. A size of 00 00 00 18 is 24, so offsets 8, 16 and 20 are tested.
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box_size = static_cast<uint32_t>(At(data, 0)) << 24 |
                      static_cast<uint32_t>(At(data, 1)) << 16 |
                      static_cast<uint32_t>(At(data, 2)) << 8 | At(data, 3);
  // Requiring the whole box to be present, in multiples of four, keeps each brand read below
  // inside the data.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box_size; st += 4) {
    if (st == 12) continue;  // the major brand's version number
    // Three bytes are compared, so "mp41" and "mp42" both count.
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) pass, as does each byte from 0x20
// up. UTF-8 is not validated, and empty data counts as text.
bool LooksLikeText(std::string_view data) {
  for (char ch : data) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return false;
    }
  }
  return true;
}

using namespace std::string_view_literals;

// A signature: the data starts with `pattern` after AND-ing each byte with `mask` (no mask:
// an exact prefix).
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  const char* type;
};

bool Matches(std::string_view data, const Signature& s) {
  // Data shorter than the pattern gives a shorter substring, which compares unequal, so no size
  // check is needed.
  if (s.mask.empty()) return data.substr(0, s.pattern.size()) == s.pattern;
  return MatchesMasked(data, s.mask, s.pattern);
}

// The zero bytes ignore offsets 4 to 7, where RIFF and FORM files keep a length that varies.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv;

// In the order the sniffing rules try them; mp4 and the font/archive table follow.
constexpr Signature kDocumentImageMedia[] = {
    {"%PDF-", "", "application/pdf"},
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", "image/x-icon"},
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "", "image/png"},
    {"\xFF\xD8\xFF"sv, "", "image/jpeg"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     kRiffMask, "audio/aiff"},
    {"ID3", "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     kRiffMask, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, "audio/wave"},
};

// Patterns with NUL bytes need the sv suffix. Built from a plain literal, the view would stop at
// the first NUL; the first entry here would become empty and match any data.
constexpr Signature kFontsAndArchives[] = {
    {"\x00\x01\x00\x00"sv, "", "font/ttf"},
    {"OTTO", "", "font/otf"},
    {"ttcf", "", "font/collection"},
    {"wOFF", "", "font/woff"},
    {"wOF2", "", "font/woff2"},
    {"\x1F\x8B\x08"sv, "", "application/x-gzip"},
    {"PK\x03\x04"sv, "", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "", "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "", "application/wasm"},
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t first = 0;
  while (first < data.size() && IsWhiteSpace(At(data, first))) ++first;
  std::string_view trimmed = data.substr(first);

  static constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  // The order of the tags does not matter, since the terminator makes each match a whole tag:
  // "<BODY>" fails "<B" at the 'O'.
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtml(trimmed, tag)) return "text/html; charset=utf-8";
  }
  // Unlike the HTML tags, this is case-sensitive and needs no terminator.
  if (trimmed.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";

  // Signatures must sit at offset 0 of the untrimmed data: " GIF89a" with a leading space ends up
  // as plain text.
  for (const auto& s : kDocumentImageMedia) {
    if (Matches(data, s)) return s.type;
  }
  if (MatchesMp4(data)) return "video/mp4";
  if (data.substr(0, 4) == "\x1A\x45\xDF\xA3"sv) return "video/webm";
  // Embedded OpenType: 34 bytes of anything, then "LP".
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  for (const auto& s : kFontsAndArchives) {
    if (Matches(data, s)) return s.type;
  }

  // Checking the trimmed view is enough, because the white space removed would pass as text
  // anyway.
  if (LooksLikeText(trimmed)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace sdk::resource
