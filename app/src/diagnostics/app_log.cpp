/*
 * Appends one-line entries to paravonix.log in a process-wide folder and hands audit entries to
 * the core audit log. The folder has to be set first: while it is empty, both append functions
 * return without writing. Ordinary callers take turns on one mutex, while the crash variant stops
 * waiting for it after a bounded time. Failures while writing the application log are swallowed,
 * so a caller cannot tell from the call whether its entry was stored.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "diagnostics/diagnostics_internal.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/time_text.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {
fs::path g_location;
std::once_flag g_location_once;
std::mutex g_log_mutex;

// Expects the caller to have dealt with the mutex and does not lock by itself, which lets the
// crash path come in without it.
void append_locked(const fs::path& dir, std::string_view level, std::string_view message) {
  if (!core::create_private_directories(dir)) return;
  const fs::path file = dir / "paravonix.log";
  struct stat st{};
  // The size is tested before the append, so the file can pass the limit by the last entry. One
  // older generation is kept, and the previous one is replaced.
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kAppLogRotateBytes) {
    const fs::path older = dir / "paravonix.log.1";
    ::unlink(older.c_str());
    ::rename(file.c_str(), older.c_str());
  }
  // O_NONBLOCK keeps the open from hanging when a FIFO without a reader sits at this path; it
  // fails instead and the entry is dropped.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  keep_private(fd);
  std::string line;
  line.reserve(message.size() + 64);
  line += '[';
  line += core::now_rfc3339_utc();
  line += "] [";
  line += level;
  line += "] ";
  // Line breaks become spaces so that one entry stays one line; "a\r\nb" is stored with two spaces
  // between a and b.
  for (char c : message) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  (void)core::write_all(fd, line);
  ::close(fd);
}
}  // namespace

fs::path app_logs_dir(const fs::path& workspace) { return workspace / "logs"; }

void set_log_location(const fs::path& logs_dir) {
  std::call_once(g_location_once, [&] { g_location = logs_dir; });
}

const fs::path& log_location() { return g_location; }

void detail::set_log_location_for_tests(const fs::path& logs_dir) {
  // Uses up the once flag, so a later set_log_location cannot replace the folder chosen here.
  std::call_once(g_location_once, [] {});
  g_location = logs_dir;
}

void append_app_log(std::string_view level, std::string_view message) {
  if (g_location.empty()) return;
  try {
    std::lock_guard lock(g_log_mutex);
    append_locked(g_location, level, message);
  } catch (...) {
  }
}

void append_app_log_from_crash(std::string_view level, std::string_view message) {
  if (g_location.empty()) return;
  // The crashing thread may hold the log mutex itself; wait briefly, then write without it.
  std::unique_lock lock(g_log_mutex, std::defer_lock);
  // At most 100 tries with 2 ms between them, so roughly 0.2 seconds.
  for (int i = 0; i < 100 && !lock.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  try {
    append_locked(g_location, level, message);
  } catch (...) {
  }
}

void append_audit_entry(AppState& state, std::string_view action, std::string_view outcome,
                        const std::vector<std::string>& targets, std::string_view detail) {
  bool record = state.policy.enableAuditLog;
  // A policy that turns auditing on wins over the preference. The preference is read when the
  // policy leaves it off, and a store that cannot be read counts as off.
  if (!record) {
    if (auto guard = state.store.read()) record = (**guard).preferences.enableAuditLog;
  }
  if (!record) return;
  core::append_audit_entry_to(core::audit_log_path(state.workspace_dir, state.policy.auditLogPath), action, outcome,
                              targets, detail, core::audit_head_path(state.workspace_dir));
}

}  // namespace paravonix::app
