#pragma once
// Whether a text holds a CJK ideograph (U+4E00..U+9FFF): an English line must hold none.
#include <string_view>

namespace pvtest {

inline bool has_cjk(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                        (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if ((c & 0xF0) == 0xE0 && cp >= 0x4E00 && cp <= 0x9FFF) return true;
  }
  return false;
}

}  // namespace pvtest
