#pragma once
// A one-pass markup scanner shared by the XML and HTML text readers (no tree, tolerant of damage).
#include <optional>
#include <string>
#include <string_view>

namespace paravonix::core {

struct ScannedTag {
  std::string_view content;  // between "<" and ">"
  std::string_view rest;     // input after ">"
};

struct ParsedTag {
  std::string_view local_name;
  bool is_end = false;
  bool self_closing = false;
};

// `input` starts with "<"; nullopt when no ">" outside quotes follows.
std::optional<ScannedTag> scan_tag(std::string_view input);
ParsedTag parse_tag(std::string_view content);
std::string_view tag_local_name(std::string_view content);
// UTF-8 of the referenced character, or nullopt.
std::optional<std::string> decode_char_reference(std::string_view name);
std::string decode_markup_entities(std::string_view text);
void trim_trailing_spaces(std::string& out);
// WordprocessingML / DrawingML part to raw text (not yet cleaned).
std::string office_xml_text(std::string_view xml);

}  // namespace paravonix::core
