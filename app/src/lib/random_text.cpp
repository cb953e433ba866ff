#include "lib/random_text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace paravonix::app {

bool fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                      (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    char digits[5];
    for (int d = 4; d >= 0; --d) {
      digits[d] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

namespace {
void random_or_fallback(std::span<std::uint8_t> out) {
  if (fill_random(out)) return;
  // getrandom is missing only on very old kernels; random_device still reads the kernel pool there.
  std::random_device rd;
  for (auto& b : out) b = static_cast<std::uint8_t>(rd());
}
}  // namespace

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> b{};
  random_or_fallback(b);
  return z85_encode(b);
}

std::string make_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_or_fallback(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0F];
  }
  return s;
}

}  // namespace paravonix::app
