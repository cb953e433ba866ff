/*
 * Format strings and plain texts for patch errors. Texts with {} are filled in order by
 * fmt::format, so the number and order of placeholders must match the arguments at each use. Texts
 * without {} can be copied straight into an error, as the parser does.
 */
#pragma once
// Every text the patch parser and applier report, in one place.
#include <string_view>

namespace paravonix::diff::msg {

// Used when the error has a line; line numbers count from 1, and 0 selects kDisplay instead.
inline constexpr std::string_view kDisplayAtLine = "Patch parse error at line {}: {}";
inline constexpr std::string_view kDisplay = "Patch parse error: {}";

inline constexpr std::string_view kNoHeaders = "No valid unified diff headers or hunks found in patch";
inline constexpr std::string_view kMissingClose = "Missing closing '@@' in hunk header: '{}'";
inline constexpr std::string_view kMissingOld = "Missing old range in hunk header: '{}'";
inline constexpr std::string_view kMissingNew = "Missing new range in hunk header: '{}'";
inline constexpr std::string_view kBadRangeSign = "Invalid hunk range '{}': expected leading '{}'";
inline constexpr std::string_view kBadLineNumber = "Invalid line number '{}' in hunk header";
inline constexpr std::string_view kBadLineCount = "Invalid line count '{}' in hunk header";
// Filled with old count, new count, then the number of lines after the hunk header.
inline constexpr std::string_view kCountExceeds = "Hunk line count (-{}/+{}) exceeds remaining patch lines ({})";
inline constexpr std::string_view kRemovedPast = "Unexpected removed line past hunk old count";
inline constexpr std::string_view kAddedPast = "Unexpected added line past hunk new count";
inline constexpr std::string_view kContextPast = "Unexpected context line past hunk line count";
inline constexpr std::string_view kUnexpectedLine = "Unexpected line inside hunk: '{}'";
// With -1,3 +1,3 and only three '-' lines before the text ends, this reports 0 old and 3 new lines
// missing.
inline constexpr std::string_view kTruncated = "Truncated hunk: expected {} more old line(s) and {} more new line(s)";

inline constexpr std::string_view kFileIndex = "Patch file index {} out of bounds (patch has {} file(s))";
inline constexpr std::string_view kAlreadyApplied = "Hunk #{} (line {}) appears to be already applied";
inline constexpr std::string_view kOutOfRange = "Hunk #{} expects line {} ({} lines) beyond target length ({} lines)";
inline constexpr std::string_view kContextMismatch = "Hunk #{} failed at line {} (context mismatch even with fuzz {})";
inline constexpr std::string_view kNoNewlineMark = "\\ No newline at end of file";

}  // namespace paravonix::diff::msg
