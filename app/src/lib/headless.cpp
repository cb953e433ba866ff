#include "paravonix/app/headless.hpp"

#include <cstdlib>

#include "commands/registry.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/fs/archive.hpp"

namespace paravonix::app {

void install_content_readers() { paravonix::fs::install_archive_entry_reader(); }

std::filesystem::path headless_workspace_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "paravonix";
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
  return base / ".local" / "share" / "paravonix";
}

std::unique_ptr<AppState> make_headless_state() {
  install_content_readers();
  auto state = std::make_unique<AppState>();
  state->workspace_dir = headless_workspace_dir();
  // The same store and policy a window would start with, so that a store command run here changes the
  // user's sessions instead of replacing them.
  set_log_location(app_logs_dir(state->workspace_dir));
  install_panic_hook();
  state->policy = core::load_enterprise_policy();
  auto store = core::read_session_store(state->workspace_dir);
  core::apply_policy_overrides(state->policy, store.preferences);
  *state->store.write_ignoring_poison() = std::move(store);
  return state;
}

std::unique_ptr<CommandTable> make_command_table(AppState* state) {
  auto table = std::make_unique<CommandTable>();
  register_all_commands(*table);
  table->set_state_provider([state] { return state; });
  return table;
}

}  // namespace paravonix::app
