#pragma once
// Gathers the paths of a selection that a launcher hands over one process per item into one compare request,
// and the left-side switches of the file-manager entries.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

struct ShellBatchFile {
  std::uint64_t startedMs = 0;
  std::vector<std::string> paths;
};
PARAVONIX_RECORD(ShellBatchFile, PV_FIELD(startedMs, paravonix::core::json::req),
                 PV_FIELD(paths, paravonix::core::json::req));

inline constexpr int kBatchLockAttempts = 120;
inline constexpr std::chrono::milliseconds kBatchLockPause{10};
inline constexpr std::chrono::seconds kBatchLockStale{4};
inline constexpr std::uint64_t kBatchJoinMaxAgeMs = 1199;
inline constexpr std::size_t kBatchJoinMaxPaths = 4;
inline constexpr std::chrono::milliseconds kCollectorPoll{20};
inline constexpr std::chrono::milliseconds kCollectorMaxWait{420};
inline constexpr std::chrono::milliseconds kCollectorSettle{90};

// The clocks and the sleep, injectable so that the timings can be tested without waiting.
struct BatchClock {
  std::function<std::uint64_t()> system_ms;  // milliseconds since 1970 (0 before)
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::chrono::milliseconds)> sleep;
  static BatchClock real();
};

struct BatchPlaces {
  std::filesystem::path dir;  // the runtime shell folder
  std::filesystem::path lock_file() const { return dir / "shell_batch.lock"; }
  std::filesystem::path batch_file() const { return dir / "shell_batch.json"; }
};

class ShellBatchLock {
 public:
  explicit ShellBatchLock(std::filesystem::path file) : file_(std::move(file)) {}
  ShellBatchLock(ShellBatchLock&& o) noexcept : file_(std::move(o.file_)) { o.file_.clear(); }
  ShellBatchLock(const ShellBatchLock&) = delete;
  ShellBatchLock& operator=(const ShellBatchLock&) = delete;
  ~ShellBatchLock() { release(); }
  void release();

 private:
  std::filesystem::path file_;
};

std::optional<ShellBatchLock> acquire_shell_batch_lock(const BatchPlaces& at, const BatchClock& clock);
std::optional<ShellBatchFile> read_shell_batch_file(std::string_view text);

// One path of a selection: the collector gets the whole selection, a joiner (or a process that found no lock)
// gets none and exits.
std::optional<std::vector<std::string>> collect_shell_batch(const std::string& path, const BatchPlaces& at,
                                                            const BatchClock& clock);
std::optional<std::vector<std::string>> collect_shell_batch(const std::string& path);

// --shell-select-left: remember the item, rename the compare-with-left entries, tell a running instance.
void select_left_side(const std::string& path);

}  // namespace paravonix::app
