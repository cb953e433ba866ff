#pragma once
// The application log, the panic hook with its crash reports, and the audit-entry entry point the file-changing
// commands call. None of these ever fails towards its caller.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/app/app_state.hpp"
#include "paravonix/core/panic_quiet.hpp"

namespace paravonix::app {

inline constexpr std::uint64_t kAppLogRotateBytes = 2ull * 1024 * 1024;

// <workspace>/logs
std::filesystem::path app_logs_dir(const std::filesystem::path& workspace);

// Sets the process-wide log folder the first time it is called; later calls change nothing. Until then log lines
// and crash reports are not written.
void set_log_location(const std::filesystem::path& logs_dir);
// The folder set, or empty.
const std::filesystem::path& log_location();

// One line "[time] [LEVEL] message" in logs/paravonix.log (line breaks in the message become spaces); rotates
// to paravonix.log.1 at 2 MiB.
void append_app_log(std::string_view level, std::string_view message);

// Installs the panic hook once per process: the dispatcher's recorder for bodies that threw, std::terminate and
// fatal signals (on an alternate stack). Each writes logs/crash-<stamp>.log and a PANIC log line, then hands on
// to what was installed before.
void install_panic_hook();

// The per-thread quiet flag lives in core, where the document parsers set it.
using core::panic_quiet;
using core::QuietPanicScope;
using core::set_panic_quiet;

// Records one panic on the calling thread (what the hook does; exposed for the dispatcher and tests).
void record_panic_report(std::string_view message, std::string_view location);

// "Paravonix Crash Report\n..." for the given values.
std::string crash_report_text(std::string_view time_text, std::string_view thread, std::string_view location,
                              std::string_view message, std::string_view backtrace);

// The thread's own name, else "main" for the main thread and "unnamed" for any other.
std::string current_thread_display_name();

// Paths in `logs_dir` whose names begin with "crash-" and end with ".log"; empty when it cannot be listed.
std::vector<std::filesystem::path> list_crash_logs(const std::filesystem::path& logs_dir);
bool is_crash_log_name(std::string_view name);

// Appends an audit entry when the policy forces it or the user's preference asks for it. Call only after the
// operation succeeded (or partly succeeded, with outcome "partial").
void append_audit_entry(AppState& state, std::string_view action, std::string_view outcome,
                        const std::vector<std::string>& targets, std::string_view detail);

namespace detail {
// Tests point the log somewhere else after the once-only location was set.
void set_log_location_for_tests(const std::filesystem::path& logs_dir);
}  // namespace detail

}  // namespace paravonix::app
