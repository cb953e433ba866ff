#pragma once
// The shared state for a run without a window (paravonix-invoke, tests): the workspace named by the environment.
#include <filesystem>
#include <memory>

#include "paravonix/app/app_state.hpp"
#include "paravonix/app/command_table.hpp"

namespace paravonix::app {

// The content readers every start needs (archive entries behind virtual paths): the window, the command line and
// paravonix-invoke all call this, so the three faces read the same inputs alike. Safe to call more than once.
void install_content_readers();
// $XDG_DATA_HOME/paravonix, else ~/.local/share/paravonix.
std::filesystem::path headless_workspace_dir();
std::unique_ptr<AppState> make_headless_state();
// A table with every command registered and the given state behind it.
std::unique_ptr<CommandTable> make_command_table(AppState* state);

}  // namespace paravonix::app
