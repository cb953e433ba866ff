#include "paravonix/core/session_store.hpp"

#include <openssl/rand.h>

#include <random>

namespace paravonix::core {

std::string new_uuid_text() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system source is the fallback; an identifier must never come out all zero.
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace paravonix::core
