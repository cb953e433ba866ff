// Everything the workspace holds is the user's alone, whatever the umask: files 0600, folders 0700.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "lib/setup.hpp"
#include "lib/window_state.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/app/headless.hpp"
#include "paravonix/core/paths.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {
// Reports a normal, usable geometry so that the save writes its file; nothing is restored here, so
// the setters do nothing.
struct Window : pa::WindowGeometry {
  std::optional<bool> is_maximized() override { return false; }
  std::optional<pa::WindowSize> outer_size() override { return pa::WindowSize{1200, 800}; }
  std::optional<pa::WindowPos> outer_position() override { return pa::WindowPos{10, 10}; }
  std::optional<std::vector<pa::MonitorRect>> monitors() override { return std::nullopt; }
  void set_outer_size(std::uint32_t, std::uint32_t) override {}
  void set_outer_position(std::int32_t, std::int32_t) override {}
  void maximize() override {}
  bool has_positions() override { return true; }
};

// Clears the process-wide umask so that files keep exactly the mode their creator asked for; a
// strict umask such as 077 would turn a careless 0666 into 0600 and hide the mistake.
struct OpenUmask {
  mode_t old = ::umask(0);
  ~OpenUmask() { ::umask(old); }
};
}  // namespace

TEST(WorkspaceModes, EveryFileAndFolderIsTheUsersAlone) {
  // Declared first so that it also covers the temporary folder, and is undone last.
  OpenUmask umask_open_to_all;
  pvtest::TempDir dir;
  const fs::path ws = dir.path() / "ws";
  ASSERT_TRUE(pa::claim_workspace_dir(ws));
  // Files an earlier version left open to others are closed on their next write.
  ASSERT_TRUE(paravonix::core::create_private_directories(ws / "logs"));
  pvtest::spit(ws / "logs" / "paravonix.log", "[old]\n");
  pvtest::spit(ws / "remote_profiles.json", "[]");
  // Leaves the log at 0604 and the profiles at 0640, so passing needs existing modes to be
  // narrowed, not just chosen at creation.
  fs::permissions(ws / "logs" / "paravonix.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  fs::permissions(ws / "remote_profiles.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  pa::detail::set_log_location_for_tests(pa::app_logs_dir(ws));
  auto state = pa::prepare_app_state({ws, false}, std::nullopt);
  auto table = pa::make_command_table(state.get());
  // Map order runs the preferences command first; saving the profile then rewrites the loosened
  // remote_profiles.json.
  for (const auto& [name, args] : std::map<std::string, std::string>{
           {"save_preferences_cmd", R"({"preferences": {"enableAuditLog": true}})"},
           {"save_remote_profile_cmd",
            R"({"profile": {"id": "", "name": "n", "protocol": "sftp", "host": "h", "port": 22}, "secret": null})"}}) {
    auto r = table->call_json(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
  }
  Window window;
  pa::save_window_state(ws, window);
  // A child that crashes leaves its report beside the log.
  const pid_t pid = ::fork();
  // The child must end in this block and never reach the checks. If the signal did not kill it,
  // _exit(0) gives a normal exit, which fails the WIFSIGNALED check.
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  pa::detail::set_log_location_for_tests({});

  std::map<std::string, unsigned> modes;
  for (auto it = fs::recursive_directory_iterator(ws); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    // lstat does not follow links, so a symlink would fail the type check below.
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    const std::string rel = fs::relative(it->path(), ws).string();
    // Crash report names vary, so they share one key; the mode check below still sees them one by
    // one.
    modes[rel.starts_with("logs/crash-") ? "logs/crash-*.log" : rel] = st.st_mode & 07777;
    EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) << rel;
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << rel;
  }
  // The walk cannot notice something that was never created, so these names prove that the
  // expected files and folders were there to be checked.
  for (const char* held : {"logs", "logs/paravonix.log", "logs/crash-*.log", "reports", "remote_profiles.json",
                           "sessions.json", "window_state.json"})
    EXPECT_TRUE(modes.contains(held)) << held;
  EXPECT_NE(pvtest::slurp(ws / "logs" / "paravonix.log").find("[PANIC]"), std::string::npos);
}
