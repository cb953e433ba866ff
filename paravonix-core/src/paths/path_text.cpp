/*
 * Adapts the core encoding helpers for path text and finds a path's final name from the text
 * alone, without touching the file system.
 */
#include "paths/path_text.hpp"

#include "paravonix/core/encoding.hpp"

namespace paravonix::core::paths_detail {

std::string utf8_lossy(std::string_view s) { return decode_without_bom(utf8_encoding(), s); }

bool is_valid_utf8(std::string_view s) { return core::is_valid_utf8(s); }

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
  // Judged after the whole scan: "a/../b/." gives "b", while "a/.." fails and leaves `out`
  // untouched.
  if (!any || last == "..") return false;
  out = last;
  return true;
}

}  // namespace paravonix::core::paths_detail
