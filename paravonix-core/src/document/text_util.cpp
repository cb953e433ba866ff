#include "document/text_util.hpp"

#include "paravonix/core/encoding.hpp"

namespace paravonix::core::doctext {

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  return decode_without_bom(utf8_encoding(), std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

char32_t next_char(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  char32_t v;
  std::size_t len;
  if (c < 0x80) { v = c; len = 1; }
  else if (c < 0xE0 && i + 1 < s.size()) { v = ((c & 0x1F) << 6) | cont(1); len = 2; }
  else if (c < 0xF0 && i + 2 < s.size()) { v = ((c & 0x0F) << 12) | (cont(1) << 6) | cont(2); len = 3; }
  else if (i + 3 < s.size()) { v = ((c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3); len = 4; }
  else { v = 0xFFFD; len = 1; }
  i += len;
  return v;
}

std::size_t last_char_start(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space_end(std::string_view s) {
  while (!s.empty()) {
    const std::size_t st = last_char_start(s);
    std::size_t k = st;
    if (!is_unicode_space(next_char(s, k))) break;
    s = s.substr(0, st);
  }
  return s;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = i;
    if (!is_unicode_space(next_char(s, k))) break;
    i = k;
  }
  return trim_unicode_space_end(s.substr(i));
}

void strip_feff(std::string_view& s) {
  while (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
}

std::size_t append_utf16le(std::string& out, std::span<const std::uint8_t> b, bool replace_unpaired) {
  return each_utf16le_char(b, replace_unpaired, [&](char32_t c) { append_utf8(out, c); });
}

namespace {
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}

void append_windows1252(std::string& out, std::span<const std::uint8_t> b) {
  out.reserve(out.size() + b.size());
  for (const std::uint8_t c : b) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0xA0) append_utf8(out, kCp1252High[c - 0x80]);
    else append_utf8(out, c);
  }
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t offset_of_char(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace paravonix::core::doctext
