/*
 * Fills the command table by handing it to one registration function per area, in turn. A new area
 * needs its function declared in the header and called here, or its commands stay absent from the
 * table.
 */
#include "commands/registry.hpp"

namespace paravonix::app {

void register_all_commands(CommandTable& table) {
  (void)table;
  register_patch_commands(table);
  register_diff_commands(table);
  register_app_commands(table);
  register_shell_commands(table);
  register_store_commands(table);
  register_admin_commands(table);
  register_text_commands(table);
  register_folder_commands(table);
  register_integration_commands(table);
  register_report_commands(table);
  register_table_commands(table);
  register_picture_commands(table);
  register_hex_commands(table);
  register_remote_commands(table);
  register_git_commands(table);
  register_file_ops_commands(table);
  register_account_commands(table);
}

}  // namespace paravonix::app
