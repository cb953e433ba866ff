#include "shell/dialog_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace paravonix::app {

std::vector<std::string> dialog_helper_args(const FileDialogRequest& r) {
  std::vector<std::string> a;
  a.push_back(r.kind == FileDialogKind::pickFolder ? "folder" : r.kind == FileDialogKind::saveFile ? "save" : "open");
  a.push_back(r.title);
  a.push_back(r.defaultName ? "1" : "0");
  a.push_back(r.defaultName.value_or(""));
  const bool filter = r.filterName && !r.extensions.empty();
  a.push_back(filter ? "1" : "0");
  a.push_back(filter ? *r.filterName : "");
  if (filter) a.insert(a.end(), r.extensions.begin(), r.extensions.end());
  return a;
}

namespace {

std::string errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The waiting ends with the child reaped, whatever signal or error came first.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> DialogProcesses::run(const FileDialogRequest& r) {
  // A title or name holding a NUL reaches the helper cut short there, as GTK would take it in this process.
  std::vector<std::string> args = dialog_helper_args(r);
  std::string program = helper_.string();
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int hold[2], answer[2];
  if (::pipe2(hold, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(hold[0]);
    ::close(hold[1]);
    return std::unexpected(errno_text("pipe", err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, hold[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program ignores SIGPIPE and SIGXFSZ and a thread may block signals: the helper starts with neither.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc;
  {
    // Under the lock, so that close_all never misses a dialog that has just started.
    std::lock_guard lock(mutex_);
    rc = closed_ ? ECANCELED : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc == 0) open_.push_back({pid, hold[1]});
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(hold[0]);
  ::close(answer[1]);
  if (rc != 0) {
    ::close(hold[1]);
    ::close(answer[0]);
    if (rc == ECANCELED) return std::optional<std::string>{};
    return std::unexpected(errno_text(("cannot start " + program).c_str(), rc));
  }

  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(answer[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  // Out of the list before it is reaped: close_all never signals a number the system has given to another process.
  bool ended_by_close = true;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(open_.begin(), open_.end(), [pid](const Open& o) { return o.pid == pid; });
    if (it != open_.end()) {
      ::close(it->hold);
      open_.erase(it);
      ended_by_close = false;
    }
  }
  const int status = reap(pid);
  // Ended by close_all: a cancel, as the end answers every dialog still open.
  if (ended_by_close) return std::optional<std::string>{};
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(program + " failed");
  if (out.empty()) return std::optional<std::string>{};
  const auto nul = out.find('\0');
  if (nul == std::string::npos || nul == 0) return std::unexpected(program + " gave no path");
  out.resize(nul);
  return std::optional<std::string>{std::move(out)};
}

void DialogProcesses::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Closing its standard input tells a helper to go; the signal ends one that no longer turns its loop.
  for (const Open& o : open_) {
    ::close(o.hold);
    ::kill(o.pid, SIGTERM);
  }
  open_.clear();
}

}  // namespace paravonix::app
