#pragma once
// The shared state for a run without a window (paravonix-invoke, tests): the workspace named by the environment.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "paravonix/app/app_state.hpp"
#include "paravonix/app/command_table.hpp"

namespace paravonix::app {

// The content readers every start needs (archive entries behind virtual paths): the window, the command line and
// paravonix-invoke all call this, so the three faces read the same inputs alike. Safe to call more than once.
void install_content_readers();
// The workspace of the window and of paravonix-invoke alike: $XDG_DATA_HOME/paravonix, else
// ~/.local/share/paravonix, else the temporary folder's "paravonix".
std::filesystem::path headless_workspace_dir();
// Creates `dir` 0700 when it is missing. Refuses one that is no folder or belongs to another user (a link is
// followed only when it is the user's own), and closes one that is open to others.
std::expected<void, std::string> claim_workspace_dir(const std::filesystem::path& dir);
// The state over the claimed workspace, or why the workspace cannot be used.
std::expected<std::unique_ptr<AppState>, std::string> make_headless_state();
// A table with every command registered and the given state behind it.
std::unique_ptr<CommandTable> make_command_table(AppState* state);

}  // namespace paravonix::app
