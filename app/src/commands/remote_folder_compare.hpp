#pragma once
// The folder compare for roots on remote profiles (either side or both).
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/fs/compare_records.hpp"

namespace paravonix::app {

// How far a remote compare got: entries found while the trees are listed (`side_listed` once a side is whole), then
// entries compared (`current` is the one under way, empty at the end). Both are called on the compare's own thread.
struct RemoteCompareProgress {
  std::function<void(std::uint64_t found, bool side_listed)> scanned;
  std::function<void(std::uint64_t done, std::uint64_t total, std::string_view current)> compared;
};

// The event that carries it to the window: {leftRoot, rightRoot, phase: "scan", found} or
// {leftRoot, rightRoot, phase: "compare", done, total, current}, with the roots as the command received them.
inline constexpr std::string_view kFolderCompareProgressEvent = "paravonix://folder-compare-progress";

std::expected<fs::FolderCompareResult, std::string> compare_remote_folders(
    const std::string& left_root, const std::string& right_root, std::optional<fs::FolderCompareOptions> options,
    const std::filesystem::path& workspace, bool portable, const RemoteCompareProgress& progress = {});

}  // namespace paravonix::app
