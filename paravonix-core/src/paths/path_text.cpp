#include "paths/path_text.hpp"

#include <cstdint>

namespace paravonix::core::paths_detail {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set to the length of the
// maximal ill-formed subpart to replace.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_seq(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_seq(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

bool last_component(std::string_view native, std::string_view& out) {
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= native.size()) {
    std::size_t end = native.find('/', pos);
    if (end == std::string_view::npos) end = native.size();
    const std::string_view part = native.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    pos = end + 1;
  }
  if (!any || last == "..") return false;
  out = last;
  return true;
}

}  // namespace paravonix::core::paths_detail
