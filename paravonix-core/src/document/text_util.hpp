#pragma once
// Small UTF-8 / UTF-16 / Windows-1252 helpers shared by the document readers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace paravonix::core::doctext {

using utf8::append_utf8;
// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
inline std::string utf8_lossy(std::string_view s) {
  return utf8_lossy(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
// Decodes one UTF-8 character of valid text at `i` and moves `i` past it.
char32_t next_char(std::string_view s, std::size_t& i);
// Start of the last character of valid non-empty text.
std::size_t last_char_start(std::string_view s);
bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view s);
std::string_view trim_unicode_space_end(std::string_view s);
void strip_feff(std::string_view& s);  // leading U+FEFF only
// UTF-16LE units; pairs give one character, other surrogates are dropped (or U+FFFD when asked);
// an odd last byte is ignored. Each character goes to `emit`; returns how many went.
template <typename Emit>
std::size_t each_utf16le_char(std::span<const std::uint8_t> b, bool replace_unpaired, Emit&& emit) {
  const std::size_t units = b.size() / 2;
  std::size_t produced = 0;
  for (std::size_t u = 0; u < units; ++u) {
    const char32_t v = static_cast<char32_t>(b[2 * u] | (b[2 * u + 1] << 8));
    if (v >= 0xD800 && v <= 0xDBFF && u + 1 < units) {
      const char32_t w = static_cast<char32_t>(b[2 * u + 2] | (b[2 * u + 3] << 8));
      if (w >= 0xDC00 && w <= 0xDFFF) {
        emit(0x10000 + ((v - 0xD800) << 10) + (w - 0xDC00));
        ++produced;
        ++u;
        continue;
      }
    }
    if (v >= 0xD800 && v <= 0xDFFF) {
      if (replace_unpaired) {
        emit(char32_t(0xFFFD));
        ++produced;
      }
      continue;
    }
    emit(v);
    ++produced;
  }
  return produced;
}
// The same appended as UTF-8.
std::size_t append_utf16le(std::string& out, std::span<const std::uint8_t> bytes, bool replace_unpaired = false);
// Every byte one character (the WHATWG windows-1252 mapping).
void append_windows1252(std::string& out, std::span<const std::uint8_t> bytes);
std::size_t count_chars(std::string_view s);
// Byte offset just past the first `n` characters (or the size).
std::size_t offset_of_char(std::string_view s, std::size_t n);

}  // namespace paravonix::core::doctext
