#pragma once
// Paths the program itself has just changed, so that the file watcher does not report our own writes back to
// the interface as changes made by somebody else.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "paravonix/core/poison_lock.hpp"

namespace paravonix::app {

using OwnWriteInstant = std::chrono::steady_clock::time_point;

struct OwnWriteRegistry {
  std::unordered_map<std::string, OwnWriteInstant> exact;     // covers the path only
  std::unordered_map<std::string, OwnWriteInstant> prefixes;  // covers the folder and everything below it
};

using OwnWritesHandle = std::shared_ptr<core::PoisonMutex<OwnWriteRegistry>>;

struct ActiveWatch;  // the installed watcher; owned by the file watcher
using ActiveWatchHandle = std::shared_ptr<core::PoisonMutex<std::shared_ptr<ActiveWatch>>>;

struct FileWatchState {
  ActiveWatchHandle activeWatch = std::make_shared<core::PoisonMutex<std::shared_ptr<ActiveWatch>>>();
  OwnWritesHandle ownWrites = std::make_shared<core::PoisonMutex<OwnWriteRegistry>>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Sends an event to the interface from any thread; the desktop shell installs it (none: events are dropped).
  std::function<void(std::string_view name, std::string payload_json)> emit;
};

std::shared_ptr<FileWatchState> make_file_watch_state();

// Watch key of a path. Linux names are case-sensitive and "\" is a name character, so the key is the path's
// text with trailing "/" removed, nothing else.
std::string normalize_watch_path(const std::filesystem::path& path);

// Never fail and never report: a null handle or a poisoned registry records nothing.
void record_own_write(const OwnWritesHandle& handle, const std::filesystem::path& path);
void record_own_write_prefix(const OwnWritesHandle& handle, const std::filesystem::path& path);
// The same with the instant given, for callers that hold a clock of their own (tests).
void record_own_write_at(const OwnWritesHandle& handle, const std::filesystem::path& path, OwnWriteInstant now);
void record_own_write_prefix_at(const OwnWritesHandle& handle, const std::filesystem::path& path,
                                OwnWriteInstant now);

void prune_own_writes(OwnWriteRegistry& registry, OwnWriteInstant now);
bool is_recent_own_write(std::optional<OwnWriteInstant> recorded, OwnWriteInstant now);
bool path_under_prefix(std::string_view prefix_key, std::string_view watch_key);
bool is_own_write(const OwnWriteRegistry& registry, std::string_view watch_key,
                  const std::optional<std::string>& canonical_key, OwnWriteInstant now);

}  // namespace paravonix::app
