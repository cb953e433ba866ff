// The remote profile commands: list, save, delete and test. Bodies copy the workspace facts of AppState and
// run on the worker pool (the vault and the network block).
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "remote_store/remote_store.hpp"

namespace paravonix::app {

using remote::RemoteProfile;
using remote::RemoteSecret;

// The name lists give the arguments in the order of each lambda's parameters after AppState&,
// since C++ keeps no parameter names for the table to read; reorder both together. Each body hands
// over the workspace folder and the portable flag and returns the store's answer unchanged.
void register_remote_commands(CommandTable& table) {
  table.add("list_remote_profiles_cmd", CommandMode::task, {},
            [](AppState& state) -> std::expected<std::vector<RemoteProfile>, std::string> {
              return load_remote_profiles(state.workspace_dir, state.portable);
            });
  // Saving and deleting carry CommandWrites::files; listing and testing are registered without it.
  // The saved profile is returned, so the caller gets the record as the store answered it.
  table.add("save_remote_profile_cmd", CommandMode::task, CommandWrites::files, {"profile", "secret"},
            [](AppState& state, RemoteProfile profile,
               std::optional<RemoteSecret> secret) -> std::expected<RemoteProfile, std::string> {
              return save_remote_profile(state.workspace_dir, state.portable, std::move(profile), secret);
            });
  table.add("delete_remote_profile_cmd", CommandMode::task, CommandWrites::files, {"id"},
            [](AppState& state, std::string id) -> std::expected<bool, std::string> {
              return delete_remote_profile(state.workspace_dir, state.portable, id);
            });
  // Takes the profile itself rather than an id, so values still being edited can be tried.
  table.add("test_remote_profile_cmd", CommandMode::task, {"profile", "secret"},
            [](AppState& state, RemoteProfile profile,
               std::optional<RemoteSecret> secret) -> std::expected<remote::RemoteTestResult, std::string> {
              return test_remote_profile(state.workspace_dir, state.portable, profile, secret);
            });
}

}  // namespace paravonix::app
