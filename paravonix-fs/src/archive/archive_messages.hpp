#pragma once
// Texts of the archive listing and reading that are not the format readers' own.
#include <cstdint>
#include <string_view>

namespace paravonix::fs::archive::msg {

// The relative and display paths one listing may hold in all, made-up folders included.
inline constexpr std::uint64_t kMaxListingPathBytes = 67'108'864;
inline constexpr std::string_view kListingPathBytes =
    "压缩包条目路径总长超出安全上限 ({0} MB) / Archive entry paths exceed the total limit ({0} MB): {1}";

}  // namespace paravonix::fs::archive::msg
