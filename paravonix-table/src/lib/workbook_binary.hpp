/*
 * Decodes the fields of one binary record through a cursor that remembers failure. The string
 * helpers advance that same cursor, so fields must be read in the order they are stored. Number
 * and error-code decoding work on values already read and keep no state.
 */
#pragma once
// Reads the binary workbooks (XLSB and XLS) share: little-endian fields, UTF-16 and 8-bit strings, RK
// numbers and the error codes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/workbook_reader.hpp"
#include "paravonix/core/utf8.hpp"

namespace paravonix::table::detail {

// Bounds-checked little-endian reads over one record's bytes.
struct ByteView {
  std::string_view b;
  std::size_t pos = 0;
  bool ok = true;
  // Once a read does not fit, ok stays false and later reads return 0 without moving pos. A caller
  // can therefore read several fields and test ok once at the end. The pos > b.size() test covers
  // the case where the subtraction wraps.
  bool need(std::size_t n) {
    if (!ok || b.size() - pos < n || pos > b.size()) ok = false;
    return ok;
  }
  std::uint8_t u8() { return need(1) ? static_cast<std::uint8_t>(b[pos++]) : 0; }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    std::uint16_t v = static_cast<std::uint8_t>(b[pos]) | (static_cast<std::uint8_t>(b[pos + 1]) << 8);
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    // Starts at the highest byte, so 78 56 34 12 gives 0x12345678 whatever the byte order of the
    // host.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[pos + i]);
    pos += 4;
    return v;
  }
  double f64() {
    if (!need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[pos + i]);
    pos += 8;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  void skip(std::size_t n) {
    if (need(n)) pos += n;
  }
  std::size_t left() const { return ok && pos <= b.size() ? b.size() - pos : 0; }
};

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
inline void append_utf16(std::string& out, ByteView& v, std::size_t units) {
  using core::utf8::append_utf8;
  for (std::size_t i = 0; i < units && v.ok; ++i) {
    char32_t c = v.u16();
    // The pair must lie within the string's own unit count, or the low half would be taken from
    // the field that follows.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && v.left() >= 2) {
      std::size_t save = v.pos;
      char32_t lo = v.u16();
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
      // The second unit was no low surrogate, so it is put back and decoded on its own in the next
      // round.
      v.pos = save;
    }
    append_utf8(out, (c >= 0xD800 && c < 0xE000) ? 0xFFFD : c);
  }
}

// Latin-1 style 8-bit characters (the compressed form of BIFF8 strings).
inline void append_latin1(std::string& out, ByteView& v, std::size_t n) {
  // Each byte is its own code point: 0xE9 becomes U+00E9, two bytes in UTF-8.
  for (std::size_t i = 0; i < n && v.ok; ++i) core::utf8::append_utf8(out, v.u8());
}

// Bit 1 selects a signed 30-bit integer, otherwise the upper 30 bits are the top of a double; bit
// 0 divides by 100. 0x134B has both bits set and holds 1234, giving 12.34, while 0x3FF00000 gives
// 1.0.
inline double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

inline std::string_view biff_error_name(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#ERR";
  }
}

inline SheetCell error_cell(std::uint8_t code) {
  return text_cell(SheetCell::Kind::error, std::string(biff_error_name(code)));
}

}  // namespace paravonix::table::detail
