#pragma once
// Paths as UTF-8 text for the checks and for display.
#include <filesystem>
#include <string>
#include <string_view>

namespace paravonix::core::paths_detail {

// Each ill-formed UTF-8 sequence becomes U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The last component of a path split at "/", ignoring empty and "." parts; none for ".." or no parts.
bool last_component(std::string_view native, std::string_view& out);

}  // namespace paravonix::core::paths_detail
