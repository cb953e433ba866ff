#pragma once
// Which file names are archives the program browses as folders, from the name alone.
#include <cstdint>
#include <optional>
#include <string_view>

namespace paravonix::core {

enum class ArchiveKind : std::uint8_t { zip, tar, tarGz, gz, sevenZip };

// No kind is std::nullopt. Trailing "/" and "\" are ignored; letter case is ASCII-folded.
std::optional<ArchiveKind> archive_kind_from_name(std::string_view name);

}  // namespace paravonix::core
