#pragma once
// The shared left-to-right scan over comments, CDATA sections, tags and text runs.
#include <string_view>

#include "document/text_util.hpp"
#include "paravonix/core/document_markup.hpp"

namespace paravonix::core::markup {

// Handler: on_text(run); on_cdata(content, closed) (an unclosed one ends the scan afterwards);
// on_tag(tag, raw_content, rest&) -> false ends the scan (rest may be advanced by the handler).
template <class H>
void scan_markup(std::string_view in, H& h) {
  doctext::strip_feff(in);
  while (!in.empty()) {
    if (in.starts_with("<!--")) {
      const auto end = in.find("-->", 4);
      if (end == std::string_view::npos) return;
      in.remove_prefix(end + 3);
    } else if (in.starts_with("<![CDATA[")) {
      const auto end = in.find("]]>", 9);
      if (end == std::string_view::npos) {
        h.on_cdata(in.substr(9), false);
        return;
      }
      h.on_cdata(in.substr(9, end - 9), true);
      in.remove_prefix(end + 3);
    } else if (in.front() == '<') {
      const auto t = scan_tag(in);
      if (!t) return;
      in = t->rest;
      if (!t->content.empty() && (t->content.front() == '?' || t->content.front() == '!')) continue;
      if (!h.on_tag(parse_tag(t->content), t->content, in)) return;
    } else {
      const auto lt = in.find('<');
      h.on_text(in.substr(0, lt));
      if (lt == std::string_view::npos) return;
      in.remove_prefix(lt);
    }
  }
}

}  // namespace paravonix::core::markup
