#pragma once
// UTF-8 helpers of the folder module.
#include <string>
#include <string_view>

namespace paravonix::fs::detail {

// Bytes that are not UTF-8 become U+FFFD (one per maximal ill-formed subpart).
std::string lossy_utf8(std::string_view bytes);

}  // namespace paravonix::fs::detail
