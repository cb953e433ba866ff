#pragma once
// Small text helpers shared by the Git sources.
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/encoding.hpp"

namespace paravonix::git {

inline std::string lossy_utf8(std::string_view b) { return core::decode_without_bom(core::utf8_encoding(), b); }

inline std::string trim_space(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  while (!s.empty() && ws.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && ws.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

// Every piece between NULs, the empty one after a final NUL included.
inline std::vector<std::string_view> split_nul(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto nul = s.find('\0', start);
    if (nul == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    out.push_back(s.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

}  // namespace paravonix::git
