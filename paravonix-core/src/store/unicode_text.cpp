#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "paravonix/core/session_store.hpp"

namespace paravonix::core {

namespace {

// Decodes one scalar at `i` (invalid bytes count as one unit and are never space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = c & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = static_cast<std::size_t>(n);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, b, len))) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the previous scalar.
    std::size_t p = e - 1;
    while (p > b && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    std::size_t len = 1;
    char32_t c = decode_at(s, p, len);
    if (p + len != e || !is_white_space(c)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

bool is_unicode_blank(std::string_view s) { return trim_unicode_space(s).empty(); }

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t unicode_scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    decode_at(s, i, len);
    i += len;
    ++n;
  }
  return n;
}

}  // namespace paravonix::core
