#pragma once
// UTF-8 helpers of the folder module.
#include <string>
#include <string_view>

namespace paravonix::fs::detail {

// Bytes that are not UTF-8 become U+FFFD (one per maximal ill-formed subpart).
std::string lossy_utf8(std::string_view bytes);

// A side map's key as an entry keeps it: the display form, and the key's own bytes when they differ (else empty).
void set_entry_path(std::string_view key, std::string& relPath, std::string& relBytes);

}  // namespace paravonix::fs::detail
