#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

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

namespace {

// Through UTF-16 with ICU's C interface, which the program opens on first use: ill-formed bytes become U+FFFD.
// A UTF-8 byte gives at most one UTF-16 unit, and a unit at most three bytes back.
void append_lower(std::string& out, std::string_view s, const char* locale) {
  const auto len = static_cast<int32_t>(s.size());
  std::vector<UChar> u16(s.size() + 1);
  UErrorCode st = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8WithSub(u16.data(), len + 1, &n, s.data(), len, 0xFFFD, nullptr, &st);
  if (U_FAILURE(st)) return out.append(s), void();
  std::vector<UChar> low(static_cast<std::size_t>(n) + 1);
  st = U_ZERO_ERROR;
  int32_t m = u_strToLower(low.data(), n + 1, u16.data(), n, locale, &st);
  if (st == U_BUFFER_OVERFLOW_ERROR) {
    low.resize(static_cast<std::size_t>(m) + 1);
    st = U_ZERO_ERROR;
    m = u_strToLower(low.data(), m + 1, u16.data(), n, locale, &st);
  }
  if (U_FAILURE(st)) return out.append(s), void();
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(m) * 3 + 1);
  int32_t k = 0;
  st = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + at, static_cast<int32_t>(out.size() - at), &k, low.data(), m, 0xFFFD, nullptr, &st);
  out.resize(U_FAILURE(st) ? at : at + static_cast<std::size_t>(k));
  if (U_FAILURE(st)) out.append(s);
}

}  // namespace

std::string unicode_lower(std::string_view s, const char* locale) {
  std::string out;
  if (locale && !*locale &&
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Pieces the 32-bit lengths can take, cut before a lead byte.
  constexpr std::size_t kPiece = std::size_t{1} << 28;
  while (s.size() > kPiece) {
    std::size_t cut = kPiece;
    while (cut > kPiece - 4 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    append_lower(out, s.substr(0, cut), locale);
    s.remove_prefix(cut);
  }
  append_lower(out, s, locale);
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
