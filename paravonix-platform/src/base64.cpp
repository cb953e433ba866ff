/*
 * Converts between bytes and Base64 text, with one alphabet serving both directions: encoding
 * indexes it, decoding uses a reverse table built from it at compile time. Decoding validates
 * every symbol first, then the length and padding, and only then assembles bytes, so the later
 * steps can use table values unchecked. Encoding writes into a string sized in advance and trims
 * it when padding is left off.
 */
#include "paravonix/platform/base64.hpp"

#include <array>
#include <cstdint>

namespace paravonix::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  // Every byte outside the alphabet stays kBad, "=" included, which is why the decoder can test
  // for it inside the error branch.
  for (auto& v : t) v = kBad;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string symbol_error(const char* what, unsigned char c, std::size_t offset) {
  return std::string(what) + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view in) {
  const std::size_t n = in.size();
  // Symbols are checked before the length, so "ab!" names the "!".
  std::size_t pad = 0;
  // At most two trailing "=" count as padding. "QQ==" gives pad 2 and data 2; a third "=" falls
  // into the data and is rejected in the loop below.
  if (n > 0 && in[n - 1] == '=') pad = (n > 1 && in[n - 2] == '=') ? 2 : 1;
  const std::size_t data = n - pad;
  for (std::size_t i = 0; i < data; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (kTable[c] == kBad) {
      if (c == '=') return std::unexpected(std::string("Invalid padding"));
      return std::unexpected(symbol_error("Invalid symbol ", c, i));
    }
  }
  // Text without its padding ends here: "QQ" reports length 2, so the output of encode_base64 with
  // pad = false is not accepted unless it needed no padding.
  if (n % 4 != 0) {
    if (pad > 0) return std::unexpected(std::string("Invalid padding"));
    return std::unexpected("Invalid input length: " + std::to_string(n));
  }
  if (pad > 0 && data % 4 < 2) return std::unexpected(std::string("Invalid padding"));
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::size_t i = 0;
  // Four symbols of 6 bits make 24 bits, or three bytes: "TWFu" becomes "Man".
  for (; i + 4 <= data; i += 4) {
    const std::uint32_t v = (std::uint32_t{kTable[static_cast<unsigned char>(in[i])]} << 18) |
                            (std::uint32_t{kTable[static_cast<unsigned char>(in[i + 1])]} << 12) |
                            (std::uint32_t{kTable[static_cast<unsigned char>(in[i + 2])]} << 6) |
                            kTable[static_cast<unsigned char>(in[i + 3])];
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  // After the length check, 0, 2 or 3 symbols can remain.
  const std::size_t rest = data - i;
  if (rest == 2) {
    const std::uint8_t a = kTable[static_cast<unsigned char>(in[i])];
    const std::uint8_t b = kTable[static_cast<unsigned char>(in[i + 1])];
    // Two symbols carry 12 bits for one byte, and the 4 spare bits must be zero so that each byte
    // string has one spelling. "QQ==" is "A", while "QR==" fails with symbol 82 at offset 1.
    if ((b & 0x0F) != 0) return std::unexpected(symbol_error("Invalid last symbol ", static_cast<unsigned char>(in[i + 1]), i + 1));
    out.push_back(static_cast<char>((a << 2) | (b >> 4)));
  } else if (rest == 3) {
    const std::uint8_t a = kTable[static_cast<unsigned char>(in[i])];
    const std::uint8_t b = kTable[static_cast<unsigned char>(in[i + 1])];
    const std::uint8_t c = kTable[static_cast<unsigned char>(in[i + 2])];
    if ((c & 0x03) != 0) return std::unexpected(symbol_error("Invalid last symbol ", static_cast<unsigned char>(in[i + 2]), i + 2));
    out.push_back(static_cast<char>((a << 2) | (b >> 4)));
    out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
  }
  return out;
}

void append_base64(std::string& out, std::string_view bytes, bool pad) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t at = out.size();
  // Sized for the padded form, 4 characters per started group of three, so 4 bytes add 8. As this
  // may reallocate, `bytes` must not point into `out`.
  out.resize(at + (n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
    out[at++] = kAlphabet[v >> 18];
    out[at++] = kAlphabet[(v >> 12) & 63];
    out[at++] = kAlphabet[(v >> 6) & 63];
    out[at++] = kAlphabet[v & 63];
  }
  if (i < n) {
    // One or two bytes are left, and missing ones count as zero bits. A lone "A" gives "QQ", then
    // "==" if padded.
    const std::uint32_t v = std::uint32_t(p[i]) << 16 | (i + 1 < n ? std::uint32_t(p[i + 1]) << 8 : 0u);
    out[at++] = kAlphabet[v >> 18];
    out[at++] = kAlphabet[(v >> 12) & 63];
    if (i + 1 < n) out[at++] = kAlphabet[(v >> 6) & 63];
    else if (pad) out[at++] = '=';
    if (pad) out[at++] = '=';
    // Without padding fewer characters were written than reserved, so the unused end is cut off.
    out.resize(at);
  }
}

std::string encode_base64(std::string_view bytes, bool pad) {
  std::string out;
  append_base64(out, bytes, pad);
  return out;
}

}  // namespace paravonix::platform
