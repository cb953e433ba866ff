#pragma once
// Unicode White_Space in UTF-8, for trimming and whitespace modes.
#include <cstddef>
#include <string_view>

namespace paravonix::diff::text {

// Byte length of the whitespace character starting at `i`, or 0.
inline std::size_t ws_len_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c < 0xC2) return 0;
  const std::size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (left < 3) return 0;
  const unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) && c2 >= 0x80) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of the whitespace character ending right before `end`, or 0.
inline std::size_t ws_len_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (ws_len_at(s, end - len) == len) return len;
  return 0;
}

inline std::string_view trim_ws_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t w = ws_len_at(s, i);
    if (!w) break;
    i += w;
  }
  return s.substr(i);
}

inline std::string_view trim_ws_end(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    std::size_t w = ws_len_before(s, e);
    if (!w) break;
    e -= w;
  }
  return s.substr(0, e);
}

inline std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

}  // namespace paravonix::diff::text
