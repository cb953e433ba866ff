/*
 * Holds the message texts as constants, some of them fmt patterns whose braces the callers fill;
 * they are constexpr because fmt checks its patterns at compile time.
 */
#pragma once
// Every text the structured-text transforms report, in one place.
#include <string_view>

namespace paravonix::diff::transform_msg {

inline constexpr std::string_view kUnsupportedKind = "Unsupported format kind: {}";
inline constexpr std::string_view kInvalidJson = "Invalid JSON: {}";
inline constexpr std::string_view kSerializeJson = "Failed to serialize JSON: {}";
// Its result becomes the detail of kInvalidJson, so that prefix is not repeated here.
inline constexpr std::string_view kJsonAt = "{} at line {}, column {}";
inline constexpr std::string_view kJsonNulByte = "syntax error while parsing value - unexpected NUL byte";
inline constexpr std::string_view kJsonTooDeep = "recursion limit exceeded at line {}, column {}";
inline constexpr std::string_view kNoTags = "Invalid XML: no XML tags found";
inline constexpr std::string_view kUnclosedComment = "Invalid XML: unclosed comment";
inline constexpr std::string_view kUnclosedCdata = "Invalid XML: unclosed CDATA section";
inline constexpr std::string_view kUnclosedPi = "Invalid XML: unclosed processing instruction";
inline constexpr std::string_view kUnclosedDecl = "Invalid XML: unclosed declaration";
inline constexpr std::string_view kUnclosedTag = "Invalid XML: unclosed tag";
// The number is written out, so it has to change together with kMaxOpen in xml_format.cpp.
inline constexpr std::string_view kXmlTooDeep = "XML nesting depth exceeds safety limit (256)";

}  // namespace paravonix::diff::transform_msg
