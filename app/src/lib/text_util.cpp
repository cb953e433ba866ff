#include "lib/text_util.hpp"

#include <cstdint>

#include "paravonix/core/encoding.hpp"

namespace paravonix::app {
namespace {

bool is_ws_cp(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at s[i]; returns its length, 0 when invalid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b < 0x80) { cp = b; return 1; }
  if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string_view trim_unicode_ws(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_at(s, start, cp);
    if (n == 0 || !is_ws_cp(cp)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the lead byte of the last code point.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    char32_t cp = 0;
    const std::size_t n = decode_at(s, lead, cp);
    if (n == 0 || lead + n != end || !is_ws_cp(cp)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

bool is_valid_utf8(std::string_view s) { return core::is_valid_utf8(s); }

}  // namespace paravonix::app
