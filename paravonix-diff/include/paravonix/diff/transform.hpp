#pragma once
// Canonical layouts for structured text before a compare: JSON, XML, sorted lines, trimmed lines.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace paravonix::diff {

// Runs the transform that `kind` names (trimmed, ASCII lower-cased) on `text`.
std::expected<std::string, std::string> format_structured_text(std::string_view text, std::string_view kind,
                                                               bool sortKeys);

std::expected<std::string, std::string> format_json(std::string_view text, bool sortKeys);
std::expected<std::string, std::string> format_xml(std::string_view text);
std::string sort_lines(std::string_view text, bool caseInsensitive, bool unique);

// The pieces between LF bytes (a trailing empty piece included), each without trailing white space.
std::vector<std::string_view> split_transform_lines(std::string_view text);

}  // namespace paravonix::diff
