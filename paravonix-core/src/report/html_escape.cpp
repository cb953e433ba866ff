/*
 * Replaces the five characters that are special in HTML with entities, in one pass over the input.
 */
#include "paravonix/core/html_escape.hpp"

namespace paravonix::core {

void append_escaped_html(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      // Text that is already escaped gets escaped again: "&lt;" becomes "&amp;lt;".
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped_html(out, text);
  return out;
}

}  // namespace paravonix::core
