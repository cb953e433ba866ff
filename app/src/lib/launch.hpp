#pragma once
// Start-up triage: which of the Explorer-style switches, headless run, forwarded launch or desktop start
// this process is.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "paravonix/app/launch_args.hpp"

namespace paravonix::app {

std::vector<std::string> collect_args(int argc, char** argv);

std::string normalize_shell_path(std::string_view text);
std::optional<std::string> next_shell_path(const std::vector<std::string>& args, std::size_t skip);
std::string absolutize_path(std::string_view text, const std::optional<std::filesystem::path>& cwd);

// The launch paths of a non-headless command line, made absolute.
std::vector<std::string> gather_launch_paths(const std::vector<std::string>& args,
                                             const std::optional<std::filesystem::path>& cwd);

bool is_patch_file_path(std::string_view path);
// The session kind a --kind / -k option asks for (the last one wins); none when absent or unknown.
std::optional<core::SessionKind> launch_kind_option(const std::vector<std::string>& args);
// A Git launch: the repository path made absolute and the reference expression as typed.
std::optional<CliLaunchArgs> build_git_launch_args(const std::vector<std::string>& args,
                                                  const std::optional<std::filesystem::path>& cwd);
std::optional<CliLaunchArgs> build_launch_args(const std::vector<std::string>& paths);

struct ExitNow {
  int code = 0;
};
struct RunHeadless {};
struct StartDesktop {
  std::optional<CliLaunchArgs> launch;
};
using LaunchDecision = std::variant<ExitNow, RunHeadless, StartDesktop>;

// The desktop-integration entry points; a missing one behaves as "nothing registered".
struct ShellSwitchHooks {
  std::function<bool(const std::string& locale)> register_context_menu;
  std::function<bool()> unregister_context_menu;
  // --shell-select-left with its normalised path.
  std::function<void(const std::string& path)> select_left;
  std::function<std::optional<std::string>()> read_saved_left_path;
  // --shell-compare with one path: joins the selection's batch; none when this process is not its leader.
  std::function<std::optional<std::vector<std::string>>(const std::string& path)> collect_shell_batch;
  // Remembers a single selected item as the left side.
  std::function<void(const std::string& path)> remember_left;
};

struct TriageEnv {
  std::optional<std::filesystem::path> cwd;
  std::function<bool(const CliLaunchArgs&)> forward;
  ShellSwitchHooks hooks;
};

LaunchDecision triage_launch(const std::vector<std::string>& args, const TriageEnv& env);

}  // namespace paravonix::app
