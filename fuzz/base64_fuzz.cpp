// Base64 payloads come from the page: decode any bytes; whatever decodes must encode back to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "paravonix/platform/base64.hpp"

namespace {
// Independent of the decoder under test, so an error there is not mirrored here; padding is
// written out and spare bits are zero.
std::string encode(std::string_view bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Stops with zero to two bytes left for the padded tail; adding to i avoids the unsigned wrap of
  // size() - 3 on short input.
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the unsigned char casts, bytes from 0x80 up could sign-extend and push v >> 18 past
    // the table.
    const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // "Ma" gives 0x4D6100, so indexes 19, 22, 4 and the text "TWE=".
    const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) | (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = paravonix::platform::decode_base64_strict(in);
  // Refused input passes. Accepting "TWF=" as "Ma" would abort, since that encodes to "TWE=".
  if (r && encode(*r) != in) std::abort();
  return 0;
}
