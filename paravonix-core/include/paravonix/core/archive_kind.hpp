#pragma once
// Which file names are archives the program browses as folders, from the name alone.
#include <optional>
#include <string_view>

#include "paravonix/core/json.hpp"

namespace paravonix::core {

PARAVONIX_ENUM(ArchiveKind, zip, tar, tarGz, gz, sevenZip);

// No kind is std::nullopt. Trailing "/" and "\" are ignored; letter case is ASCII-folded.
std::optional<ArchiveKind> archive_kind_from_name(std::string_view name);

}  // namespace paravonix::core
