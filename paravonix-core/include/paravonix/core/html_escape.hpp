#pragma once
// Text placed in the HTML reports: the five characters HTML gives a meaning written as character references.
#include <string>
#include <string_view>

namespace paravonix::core {

// & < > " ' as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;"; every other byte as it is.
void append_escaped_html(std::string& out, std::string_view text);
std::string escape_html(std::string_view text);

}  // namespace paravonix::core
