/*
 * Registers the program with Git by running `git config --global` once per setting. The given path
 * is stripped of outer whitespace and double quotes, checked, wrapped in single quotes and put
 * into the diff and merge commands. The first failure ends the run with an error text, and
 * settings written before it stay in place.
 */
#include "shell_integration/git_tool.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "lib/text_util.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/git/git_runner.hpp"
#include "shell_integration/context_menu.hpp"

namespace paravonix::app {

std::expected<std::string, std::string> configure_git_external_tool(const std::string& exe_text) {
  using core::CoreError;
  // A path pasted as "/opt/p/paravonix" becomes /opt/p/paravonix here, and an input of just ""
  // ends up empty and is refused below.
  std::string_view t = trim_unicode_ws(exe_text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty())
    return std::unexpected(core::display_core_error(
        CoreError::invalid_input("Paravonix 可执行文件路径不能为空 / Executable path cannot be empty")));
  // Git runs these values through a shell; inside the single quotes "\" is an ordinary name character.
  if (auto bad = unsafe_exe_path_error(t, false)) return std::unexpected(*bad);
  const std::string exe(t);
  const std::string quoted = "'" + exe + "'";
  // $LOCAL and the others are stored literally, since Git sets them when it runs the command;
  // their double quotes keep a path with spaces in one piece.
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"diff.tool", "paravonix"},
      {"difftool.paravonix.cmd", quoted + " -- \"$LOCAL\" \"$REMOTE\""},
      {"difftool.prompt", "false"},
      {"merge.tool", "paravonix"},
      {"mergetool.paravonix.cmd", quoted + " -- \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\""},
      {"mergetool.paravonix.trustExitCode", "false"},
  };
  std::string summary;
  for (const auto& [key, value] : settings) {
    auto r = git::run_git(std::nullopt, {"config", "--global", key, value});
    if (!r) return std::unexpected(core::display_core_error(r.error()));
    if (r->exitCode != 0) {
      return std::unexpected(core::display_core_error(CoreError::internal(
          fmt::format("执行 git config --global {0} 失败: {1} / git config --global {0} failed: {1}", key,
                      core::git_stderr_text(r->stderr_bytes)))));
    }
    summary += fmt::format("git config --global {} '{}'\n", key, value);
  }
  while (!summary.empty() && (summary.back() == '\n' || summary.back() == ' ')) summary.pop_back();
  return summary;
}

}  // namespace paravonix::app
