// Desktop integration: the file-manager entries and Git's difftool settings.
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "shell_integration/context_menu.hpp"
#include "shell_integration/git_tool.hpp"

namespace paravonix::app {

// Registers commands that add, remove and query the file-manager entries and one that sets this
// program up as Git's external tool. The work lies in the shell integration functions; the lambdas
// add just the default language and the wording of one error.
void register_integration_commands(CommandTable& table) {
  table.add("register_shell_integration_cmd", CommandMode::task, CommandWrites::files, {"locale"},
            [](std::optional<std::string> locale) -> std::expected<ShellMenuStatus, std::string> {
              // A missing locale becomes en-US; an empty one counts as given and is passed on.
              return register_context_menu(locale ? *locale : std::string("en-US"));
            });
  table.add("unregister_shell_integration_cmd", CommandMode::task, CommandWrites::files, {},
            []() -> std::expected<ShellMenuStatus, std::string> { return unregister_context_menu(); });
  table.add("get_shell_integration_status_cmd", CommandMode::task, {},
            []() -> std::expected<ShellMenuStatus, std::string> { return query_shell_menu_status(); });
  // `exePath` is read and has no effect: the settings always name the running program.
  table.add("configure_git_external_tool_cmd", CommandMode::task, CommandWrites::files, {"exePath"},
            [](std::optional<std::string>) -> std::expected<std::string, std::string> {
              // The program's path is fetched first, so a failure here returns before Git's
              // settings are touched.
              auto exe = exe_path_for_shell();
              if (!exe) return std::unexpected("IO 错误: " + exe.error());
              return configure_git_external_tool(*exe);
            });
}

}  // namespace paravonix::app
