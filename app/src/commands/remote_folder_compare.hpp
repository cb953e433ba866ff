#pragma once
// The folder compare for roots on remote profiles (either side or both).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "paravonix/fs/compare_records.hpp"

namespace paravonix::app {

std::expected<fs::FolderCompareResult, std::string> compare_remote_folders(
    const std::string& left_root, const std::string& right_root, std::optional<fs::FolderCompareOptions> options,
    const std::filesystem::path& workspace, bool portable);

}  // namespace paravonix::app
