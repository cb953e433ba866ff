/*
 * Turns uncaught exceptions, fatal signals and reported panics into a crash file plus a PANIC line
 * in the application log. Terminate handler, signal handler and the recorder given to the
 * dispatcher all end in panic_hook, which collects thread name and backtrace before it writes. The
 * log location must be set for the files to appear; without it just the stderr text remains, where
 * that is asked for. After a fatal report, control goes on to whatever handler was installed
 * earlier. The listing at the end finds the crash files again by name.
 */
#include <backtrace.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "diagnostics/diagnostics_internal.hpp"
#include "paravonix/app/command_table.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/time_text.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

std::once_flag g_install_once;
// Lets the first crash path write the report and makes later ones skip it. When terminate has
// reported and abort then raises SIGABRT, the signal handler finds the flag set and just hands the
// signal on.
std::atomic<bool> g_fatal_in_progress{false};
backtrace_state* g_bt_state = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Runs parallel to kFatalSignals: index i holds the action that was in place for the signal at
// index i.
struct sigaction g_previous_actions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

// The name is read once and cached, so later calls need no file access and compare against the
// same value.
std::string process_comm() {
  static const std::string comm = [] {
    std::ifstream in("/proc/self/comm");
    std::string s;
    std::getline(in, s);
    return s;
  }();
  return comm;
}

struct TraceCtx {
  std::string out;
  int frame = 0;
};

// Called by libbacktrace for each frame. A non-zero return stops the walk, which caps the trace at
// 128 entries, a bound that matters after runaway recursion.
int on_frame(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  auto* ctx = static_cast<TraceCtx*>(data);
  std::string name;
  if (function) {
    int status = 0;
    // Demangling fails for names that are not mangled C++, such as plain C functions, and the raw
    // name is used then. The result is malloc'ed, so it is copied and freed; free accepts null.
    char* dem = abi::__cxa_demangle(function, nullptr, nullptr, &status);
    name = status == 0 && dem ? dem : function;
    std::free(dem);
  } else {
    name = fmt::format("<unknown> at {:#x}", pc);
  }
  ctx->out += fmt::format("{:>4}: {}\n", ctx->frame++, name);
  if (filename) ctx->out += fmt::format("             at {}:{}\n", filename, lineno);
  return ctx->frame >= 128 ? 1 : 0;
}

void on_trace_error(void* data, const char* msg, int) {
  auto* ctx = static_cast<TraceCtx*>(data);
  if (ctx && msg) ctx->out += fmt::format("      <backtrace unavailable: {}>\n", msg);
}

void on_state_error(void*, const char*, int) {}

std::string capture_backtrace() {
  // Normally the state exists since installation; this covers a panic recorded before that.
  if (!g_bt_state) g_bt_state = backtrace_create_state(nullptr, 1, on_state_error, nullptr);
  TraceCtx ctx;
  // The 2 skips the innermost frames, which belong to the capture itself rather than to the
  // failing code.
  if (g_bt_state) backtrace_full(g_bt_state, 2, on_frame, on_trace_error, &ctx);
  if (ctx.out.empty()) ctx.out = "      <no frames>\n";
  // The last newline goes because the report template puts its own after the trace.
  if (ctx.out.back() == '\n') ctx.out.pop_back();
  return ctx.out;
}

// The hook itself; `fatal` marks the crash paths (terminate, signals), where the log mutex is not waited for.
void panic_hook(std::string_view message, std::string_view location, bool fatal, bool print_default) {
  if (core::panic_quiet()) return;
  const std::string thread = current_thread_display_name();
  const std::string trace = capture_backtrace();
  const auto now = std::chrono::system_clock::now();
  const fs::path& dir = log_location();
  if (!dir.empty()) {
    (void)core::create_private_directories(dir);
    const fs::path file = dir / fmt::format("crash-{}.log", core::file_stamp_utc(now));
    const std::string report = crash_report_text(core::rfc3339_utc(now), thread, location, message, trace);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      keep_private(fd);
      (void)core::write_all(fd, report);
      ::close(fd);
    }
  }
  // The same facts also go to the application log as one line, without the backtrace.
  const std::string line = fmt::format("thread={} location={} msg={}", thread, location, message);
  if (fatal) append_app_log_from_crash("PANIC", line);
  else append_app_log("PANIC", line);
  if (print_default) {
    std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n", thread, location, message);
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
  }
}

// The type of the current exception can be found only by throwing it again, so each kind of text
// is caught in turn. Everything without usable text, including a null C string, ends as the fixed
// fallback.
std::string current_exception_message() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "non-string panic payload";
  } catch (...) {
  }
  return "non-string panic payload";
}

[[noreturn]] void on_terminate() {
  // Nothing is printed to stderr here; the previous terminate handler runs next and may print its
  // own message.
  if (!g_fatal_in_progress.exchange(true)) panic_hook(current_exception_message(), "unknown", true, false);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// The signal stays blocked while its handler runs, so the raise at the end is delivered after the
// return and meets the restored action. Restoring has to come before the raise.
void on_fatal_signal(int sig) {
  std::size_t i = 0;
  while (i < std::size(kFatalSignals) && kFatalSignals[i] != sig) ++i;
  if (!g_fatal_in_progress.exchange(true)) {
    const char* desc = ::strsignal(sig);
    const char* name = ::sigabbrev_np(sig);
    panic_hook(fmt::format("fatal signal SIG{} ({})", name ? name : "?", desc ? desc : "?"), "unknown", true, true);
  }
  // Hand on to what was installed before (normally the default action: terminate, maybe with a core dump).
  if (i < std::size(kFatalSignals)) ::sigaction(sig, &g_previous_actions[i], nullptr);
  else ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

std::string current_thread_display_name() {
  // On Linux the main thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char buf[64] = {};
  // A new thread inherits its creator's name, so a name equal to the process name says nothing
  // about the thread and is reported as unnamed.
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) == 0 && buf[0] && process_comm() != buf) return buf;
  return "unnamed";
}

std::string crash_report_text(std::string_view time_text, std::string_view thread, std::string_view location,
                              std::string_view message, std::string_view backtrace) {
  return fmt::format(
      "Paravonix Crash Report\nTimestamp (UTC): {}\nVersion: 1.5.0\nPlatform: {} / {}\nThread: {}\nLocation: {}\n"
      "Message: {}\n\nBacktrace:\n{}\n",
      time_text, "linux", "x86_64", thread, location, message, backtrace);
}

void record_panic_report(std::string_view message, std::string_view location) {
  panic_hook(message, location, false, true);
}

void install_panic_hook() {
  std::call_once(g_install_once, [] {
    // Fills the cached name now, so that a crash does not have to read it first.
    process_comm();
    g_bt_state = backtrace_create_state(nullptr, 1, on_state_error, nullptr);
    // The dispatcher passes an empty message for a thrown value that carries no text.
    set_panic_recorder([](std::string_view message) {
      panic_hook(message.empty() ? std::string_view("non-string panic payload") : message, "unknown", false, true);
    });
    // The earlier handler is kept because on_terminate calls it once the report is written.
    g_previous_terminate = std::set_terminate(on_terminate);
    static constexpr std::size_t kAltStack = 256 * 1024;
    stack_t ss{};
    // A handler for SIGSEGV after a stack overflow needs a stack of its own. The memory is kept
    // for the life of the process, since the kernel may switch to it at any time; the setting
    // applies to the thread that runs this code.
    ss.ss_sp = std::malloc(kAltStack);
    ss.ss_size = kAltStack;
    if (ss.ss_sp) ::sigaltstack(&ss, nullptr);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction sa{};
      sa.sa_handler = on_fatal_signal;
      sigemptyset(&sa.sa_mask);
      // SA_RESETHAND puts the default action back on entry, so a repeat of the same signal does
      // not enter this handler again.
      sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
      ::sigaction(kFatalSignals[i], &sa, &g_previous_actions[i]);
    }
  });
}

// Ten is the length of "crash-" plus ".log", so "crash-.log" is the shortest name accepted.
bool is_crash_log_name(std::string_view name) {
  return name.size() >= 10 && name.starts_with("crash-") && name.ends_with(".log");
}

// Returns the paths in directory order, unsorted. A folder that cannot be opened gives an empty
// list, and an error midway returns what was found so far.
std::vector<fs::path> list_crash_logs(const fs::path& logs_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(logs_dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are passed over.
    bool valid = true;
    for (std::size_t i = 0; i < name.size();) {
      auto c = static_cast<unsigned char>(name[i]);
      // The lead byte gives the sequence length: 0xE9 >> 4 is 14, so three bytes are expected.
      // Zero marks a byte that cannot start a character, such as a stray continuation byte.
      std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > name.size()) {
        valid = false;
        break;
      }
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) valid = false;
      if (!valid) break;
      i += n;
    }
    if (valid && is_crash_log_name(name)) out.push_back(it->path());
  }
  return out;
}

}  // namespace paravonix::app
