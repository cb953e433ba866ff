/*
 * Builds the state and command table for running commands without a window. make_headless_state
 * picks the workspace folder, claims it for the current user, and then points the log there and
 * loads policy and sessions from it. The claim has to come first, because the later steps use that
 * folder. The command table refers to the finished state by plain pointer.
 */
#include "paravonix/app/headless.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/registry.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/fs/archive.hpp"

namespace paravonix::app {

void install_content_readers() { paravonix::fs::install_archive_entry_reader(); }

std::filesystem::path headless_workspace_dir() {
  namespace fs = std::filesystem;
  // An empty or relative XDG_DATA_HOME is passed over in favour of HOME: "/data" gives
  // "/data/paravonix", while "data" does not count.
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d && fs::path(d).is_absolute()) return fs::path(d) / "paravonix";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "paravonix";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return (ec ? fs::path("/tmp") : tmp) / "paravonix";
}

std::expected<void, std::string> claim_workspace_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is not checked here: if the parent is still missing, mkdir below fails and reports
  // it.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::string("cannot create ") + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat describes a link itself, which lets the link's owner be checked before it is followed.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
  // In a shared temporary folder the name may be anyone's: profiles, sessions and logs go only into a folder
  // of this user's, reached through no link of another's.
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
    // Overwrites st with the link's target, so the folder, owner and mode checks below judge the
    // real folder.
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // The mask picks the group and other bits: mode 0755 leaves 055, so the folder is narrowed to
  // 0700, while 0700 leaves 0 and needs no chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(dir.string() + " is open to other users");
  return {};
}

std::expected<std::unique_ptr<AppState>, std::string> make_headless_state() {
  install_content_readers();
  auto state = std::make_unique<AppState>();
  state->workspace_dir = headless_workspace_dir();
  if (auto ok = claim_workspace_dir(state->workspace_dir); !ok) return std::unexpected(ok.error());
  // The same store and policy a window would start with, so that a store command run here changes the
  // user's sessions instead of replacing them.
  set_log_location(app_logs_dir(state->workspace_dir));
  install_panic_hook();
  state->policy = core::load_enterprise_policy();
  auto store = core::read_session_store(state->workspace_dir);
  // Policy is applied before the store is published in the state, so readers of the state never
  // see preferences without it.
  core::apply_policy_overrides(state->policy, store.preferences);
  *state->store.write_ignoring_poison() = std::move(store);
  return state;
}

std::unique_ptr<CommandTable> make_command_table(AppState* state) {
  auto table = std::make_unique<CommandTable>();
  register_all_commands(*table);
  // The provider keeps the raw pointer, so the state must outlive the table.
  table->set_state_provider([state] { return state; });
  return table;
}

}  // namespace paravonix::app
