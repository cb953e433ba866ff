#pragma once
// Every area registers its commands here; register_all_commands fills the table the shell and
// paravonix-invoke dispatch through.
#include <expected>
#include <string>

#include "paravonix/app/command_table.hpp"
#include "paravonix/core/error.hpp"

namespace paravonix::app {

// A core result as a command body answers it: a failure as the text the interface shows.
template <typename T>
std::expected<T, std::string> shown(core::CoreResult<T> r) {
  if (!r) return std::unexpected(core::display_core_error(r.error()));
  return std::move(*r);
}
inline std::expected<void, std::string> shown(core::CoreResult<void> r) {
  if (!r) return std::unexpected(core::display_core_error(r.error()));
  return {};
}

void register_all_commands(CommandTable& table);
void register_patch_commands(CommandTable& table);
void register_diff_commands(CommandTable& table);
void register_app_commands(CommandTable& table);
void register_shell_commands(CommandTable& table);
void register_store_commands(CommandTable& table);
void register_admin_commands(CommandTable& table);
void register_text_commands(CommandTable& table);
void register_folder_commands(CommandTable& table);
void register_integration_commands(CommandTable& table);
void register_report_commands(CommandTable& table);
void register_table_commands(CommandTable& table);
void register_picture_commands(CommandTable& table);
void register_hex_commands(CommandTable& table);
void register_remote_commands(CommandTable& table);
void register_git_commands(CommandTable& table);
void register_file_ops_commands(CommandTable& table);
void register_account_commands(CommandTable& table);

}  // namespace paravonix::app
