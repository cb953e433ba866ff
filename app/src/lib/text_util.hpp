#pragma once
// Small text helpers shared by the start-up code.
#include <string>
#include <string_view>

namespace paravonix::app {

// Trims Unicode White_Space at both ends of a UTF-8 text.
std::string_view trim_unicode_ws(std::string_view s);
// True for a valid UTF-8 byte sequence.
bool is_valid_utf8(std::string_view s);

}  // namespace paravonix::app
