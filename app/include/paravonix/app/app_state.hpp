#pragma once
// The one object the commands, the single-instance server and the file watcher share.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "paravonix/app/launch_args.hpp"
#include "paravonix/core/poison_lock.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::app {

inline constexpr std::size_t kMaxPendingOpens = 64;

struct PendingOpens {
  std::vector<CliLaunchArgs> opens;
  bool frontend_ready = false;
};

// Opaque to everything but the modules that own them (clipboard, file watcher).
struct ClipboardSlot;
struct FileWatchState;
std::shared_ptr<FileWatchState> make_file_watch_state();

struct AppState {
  // Fixed after setup.
  std::filesystem::path workspace_dir;
  bool portable = false;
  core::EffectivePolicy policy;

  core::PoisonRwLock<core::SessionStoreData> store;
  core::PoisonRwLock<std::optional<CliLaunchArgs>> launch_args;
  core::PoisonMutex<PendingOpens> pending_opens;
  std::shared_ptr<ClipboardSlot> clipboard;
  // Built with the state: no active watch, an empty own-write registry, request counter 0.
  std::shared_ptr<FileWatchState> file_watch = make_file_watch_state();
};

}  // namespace paravonix::app
