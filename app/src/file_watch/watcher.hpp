/*
 * Names the event, payload and limits for reporting outside changes, and declares the calls that
 * start a watch for one tab and test a changed key against a watched target.
 */
#pragma once
// The watcher of the active tab's paths: outside changes reach the interface as "paravonix://external-change".
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

namespace pj = core::json;

inline constexpr std::string_view kExternalChangeEvent = "paravonix://external-change";
inline constexpr std::size_t kMaxChangePaths = 64;
// The next limit is three times this one (3 x 400 = 1200 ms), so weigh them together when changing
// either.
inline constexpr std::chrono::milliseconds kQuietGap{400};
inline constexpr std::chrono::milliseconds kMaxCollect{1200};

struct ExternalChangePayload {
  std::string tabId;
  std::vector<std::string> paths;
};
PARAVONIX_RECORD(ExternalChangePayload, PV_FIELD(tabId, pj::req), PV_FIELD(paths, pj::req));

struct WatchTarget {
  bool folder = false;
  // Optional, so matching code must allow for a target that holds just its watchKey.
  std::optional<std::string> canonicalKey;
  std::string watchKey;
};

bool path_matches_target(std::string_view target_key, std::string_view key, bool folder);
bool watch_target_matches(const WatchTarget& target, std::string_view key, const std::optional<std::string>& canonical);
// Scratch files and version-control internals are never reported.
bool is_ignored_change_path(const std::filesystem::path& path);

// A failure comes back as text in the expected's error, so the caller has to test the result.
std::expected<void, std::string> start_path_watcher(FileWatchState& state, const std::string& tabId,
                                                    const std::vector<std::string>& paths);

}  // namespace paravonix::app
