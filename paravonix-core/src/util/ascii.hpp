#pragma once
// ASCII case folding for names, extensions and tags, which compare without regard to locale.
#include <string>
#include <string_view>

namespace paravonix::core {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace paravonix::core
