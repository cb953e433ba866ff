/*
 * Turns path bytes that may not be UTF-8 into text fit for display, and keeps the original bytes
 * beside it when the two differ.
 */
#include "compare/text_util.hpp"

#include <unicode/utf8.h>

#include "paravonix/core/encoding.hpp"

namespace paravonix::fs::detail {

std::string lossy_utf8(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT has already moved i past the bad bytes, so "a\xFFb" becomes a, U+FFFD, b.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

void set_entry_path(std::string_view key, std::string& relPath, std::string& relBytes) {
  if (core::is_valid_utf8(key)) {
    relPath = key;
    // Clears what a reused string may still hold: empty means relPath is exact.
    relBytes.clear();
  } else {
    relPath = lossy_utf8(key);
    relBytes = key;
  }
}

}  // namespace paravonix::fs::detail
