#pragma once
// The one-time setup of the desktop application: workspace, folders, log, policy, store, AppState, and the
// single-instance server; and the tidy-up when the event loop ends.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "paravonix/app/app_state.hpp"
#include "paravonix/app/launch_args.hpp"

namespace paravonix::app {

struct WorkspaceChoice {
  std::filesystem::path dir;
  bool portable = false;
};

// headless_workspace_dir: the window and paravonix-invoke share one workspace.
std::filesystem::path default_workspace_dir();
std::optional<std::filesystem::path> current_executable_path();
// The portable folder beside the program when it is marked so, writable and ours; else `default_dir`, claimed
// (claim_workspace_dir), or why it cannot be used.
std::expected<WorkspaceChoice, std::string> resolve_workspace_dir(const std::optional<std::filesystem::path>& exe,
                                      const std::filesystem::path& default_dir);

// "Paravonix v1.5.0 started (os=linux, arch=x86_64, portable=...)"
std::string first_log_message(bool portable);

// Steps that need no window: reports and logs folders, first log line, policy, store, AppState.
std::shared_ptr<AppState> prepare_app_state(const WorkspaceChoice& ws, std::optional<CliLaunchArgs> launch);

// End of the event loop: instance.json when it names us, the temporary files of virtual paths.
void on_event_loop_exit(const std::filesystem::path& instance_file);

}  // namespace paravonix::app
