#include "lib/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "paravonix/app/diagnostics.hpp"
#include "paravonix/app/headless.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "lib/text_util.hpp"
#include "shell_integration/instance.hpp"

// Switched on as the workspace-state pieces land.
#define PARAVONIX_HAVE_POLICY_LOADER 1
#define PARAVONIX_HAVE_SESSION_STORE 1
#define PARAVONIX_HAVE_APP_LOG 1

namespace paravonix::app {
namespace fs = std::filesystem;

fs::path default_workspace_dir() { return headless_workspace_dir(); }

std::optional<fs::path> current_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

namespace {
// A folder of this user's, reached through no link of another's.
bool is_own_folder(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode) && (st.st_uid != ::geteuid() || ::stat(p.c_str(), &st) != 0)) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool is_regular_file_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
}  // namespace

std::expected<WorkspaceChoice, std::string> resolve_workspace_dir(const std::optional<fs::path>& exe,
                                                                  const fs::path& default_dir) {
  if (exe && exe->has_parent_path() && exe->has_filename()) {
    const fs::path folder = exe->parent_path();
    bool portable = is_regular_file_nofollow(folder / ".paravonix-portable");
    if (!portable) {
      std::string name = exe->filename().string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // A name that is not valid text says nothing about portability.
      portable = is_valid_utf8(name) && name.find("portable") != std::string::npos;
    }
    if (portable) {
      const fs::path ws = folder / "paravonix-workspace";
      std::error_code ec;
      fs::create_directories(ws, ec);
      if (!ec && is_own_folder(ws)) {
        const fs::path probe = ws / ".paravonix_write_probe";
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "ok";
        out.close();
        if (out) {
          fs::remove(probe, ec);
          return WorkspaceChoice{ws, true};
        }
      }
    }
  }
  if (auto ok = claim_workspace_dir(default_dir); !ok) return std::unexpected(ok.error());
  return WorkspaceChoice{default_dir, false};
}

std::string first_log_message(bool portable) {
  return std::string("Paravonix v1.5.0 started (os=linux, arch=x86_64, portable=") + (portable ? "true" : "false") +
         ")";
}

std::shared_ptr<AppState> prepare_app_state(const WorkspaceChoice& ws, std::optional<CliLaunchArgs> launch) {
  install_content_readers();
  (void)core::create_private_directories(ws.dir / "reports");
  (void)core::create_private_directories(app_logs_dir(ws.dir));
#if PARAVONIX_HAVE_APP_LOG
  set_log_location(app_logs_dir(ws.dir));  // the first call in the process wins
  install_panic_hook();
  append_app_log("INFO", first_log_message(ws.portable));
#endif
  auto state = std::make_shared<AppState>();
  state->workspace_dir = ws.dir;
  state->portable = ws.portable;
#if PARAVONIX_HAVE_POLICY_LOADER
  state->policy = core::load_enterprise_policy();
#endif
#if PARAVONIX_HAVE_SESSION_STORE
  auto store = core::read_session_store(ws.dir);
#if PARAVONIX_HAVE_POLICY_LOADER
  core::apply_policy_overrides(state->policy, store.preferences);
#endif
  *state->store.write_ignoring_poison() = std::move(store);
#endif
  *state->launch_args.write_ignoring_poison() = std::move(launch);
  return state;
}

void on_event_loop_exit(const fs::path& instance_file) {
  remove_own_instance_file(instance_file);
  core::remove_virtual_blob_dir();
}

}  // namespace paravonix::app
