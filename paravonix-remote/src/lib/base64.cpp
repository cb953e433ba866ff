/*
 * Encoding is left to the platform library; decoding is done here with a reverse lookup table and
 * a bit accumulator that emits a byte once eight bits are waiting.
 */
#include "lib/base64.hpp"

#include <array>
#include <cstdint>

#include "paravonix/platform/base64.hpp"

namespace paravonix::remote::detail {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes, bool pad) { return platform::encode_base64(bytes, pad); }

std::optional<std::string> base64_decode(std::string_view text) {
  std::array<int, 256> map{};
  map.fill(-1);
  for (std::size_t k = 0; k < kAlphabet.size(); ++k) map[std::uint8_t(kAlphabet[k])] = int(k);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Two or three trailing characters still carry one or two bytes, but a single one holds six bits
  // and cannot form any.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = map[std::uint8_t(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace paravonix::remote::detail
