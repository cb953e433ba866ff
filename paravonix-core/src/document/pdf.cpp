#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "document/document_messages.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"

extern char** environ;

namespace paravonix::core {

namespace {

constexpr std::uint64_t kMaxPdfBytes = 64ull << 20;
constexpr std::size_t kHeaderWindow = 1024;
constexpr unsigned kMaxPdfWorkers = 4;
// Text of a 64 MiB PDF stays far below this; more means something is wrong.
constexpr std::size_t kMaxHelperOutput = 512ull << 20;

std::atomic<unsigned> pdf_workers_running{0};

std::mutex& helper_mutex() {
  static std::mutex m;
  return m;
}
std::string& helper_override() {
  static std::string p;
  return p;
}

std::string helper_path() {
  {
    std::lock_guard lock(helper_mutex());
    if (!helper_override().empty()) return helper_override();
  }
  // Only ever beside this program: never a relative name that the working folder could supply.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string exe(buf, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash) + "/paravonix-pdf-text";
}

CoreError perr(std::string m) { return CoreError::parse(std::move(m)); }
std::string marked(std::string_view tmpl) { return docmsg::fill(tmpl, {docmsg::kPdfEncryptedMarker}); }

struct Slot {
  bool held = false;
  ~Slot() {
    if (held) pdf_workers_running.fetch_sub(1);
  }
};

enum class HelperEnd { Finished, Crashed, TimedOut, Failed };

struct HelperRun {
  HelperEnd end = HelperEnd::Failed;
  int exitCode = -1;
  std::string out;
  std::string spawnError;
};

// Blocks SIGPIPE on this thread while feeding the helper, so a helper that dies early cannot
// kill the program; a SIGPIPE raised meanwhile is consumed.
struct SigpipeGuard {
  sigset_t old{};
  bool wasPending = false;
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pend;
    sigpending(&pend);
    wasPending = sigismember(&pend, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~SigpipeGuard() {
    sigset_t pend;
    sigpending(&pend);
    if (!wasPending && sigismember(&pend, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

HelperRun run_helper(const std::string& input, std::uint64_t timeoutSecs) {
  HelperRun r;
  const std::string path = helper_path();
  if (path.empty()) {
    r.spawnError = std::strerror(ENOENT);
    return r;
  }
  int inPipe[2], outPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    r.spawnError = std::strerror(errno);
    return r;
  }
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    r.spawnError = std::strerror(errno);
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (rc != 0) {
    r.spawnError = std::strerror(rc);
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    return r;
  }
  SigpipeGuard guard;
  ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  int inFd = inPipe[1];
  const int outFd = outPipe[0];
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSecs);
  bool timedOut = false, overflow = false;
  char buf[1 << 16];
  for (;;) {
    pollfd fds[2];
    nfds_t nf = 0;
    fds[nf++] = {outFd, POLLIN, 0};
    if (inFd >= 0) fds[nf++] = {inFd, POLLOUT, 0};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timedOut = true;
      break;
    }
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int pr = ::poll(fds, nf, static_cast<int>(std::min<long long>(waitMs, 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(outFd, buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
        if (r.out.size() > kMaxHelperOutput) {
          overflow = true;
          break;
        }
      } else if (n == 0) {
        break;
      } else if (errno != EINTR && errno != EAGAIN) {
        break;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(outFd);
  // The helper is always reaped; one that lingers past the time limit is killed.
  int status = 0;
  bool reaped = false;
  if (!timedOut && !overflow) {
    for (;;) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) {
        reaped = w == pid;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timedOut) r.end = HelperEnd::TimedOut;
  else if (overflow) r.end = HelperEnd::Failed;
  else if (WIFSIGNALED(status)) r.end = HelperEnd::Crashed;
  else {
    r.end = HelperEnd::Finished;
    r.exitCode = WEXITSTATUS(status);
  }
  return r;
}

bool mentions_encryption(std::string d) {
  for (char& c : d)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return d.find("encrypt") != std::string::npos || d.find("password") != std::string::npos ||
         d.find("decrypt") != std::string::npos;
}

}  // namespace

void set_pdf_helper_path(std::string path) {
  std::lock_guard lock(helper_mutex());
  helper_override() = std::move(path);
}

CoreResult<std::string> extract_pdf_text(ByteView bytes, const std::optional<std::string>& password,
                                         std::uint64_t timeout_secs) {
  if (bytes.size() > kMaxPdfBytes) return std::unexpected(CoreError::too_large(std::string(docmsg::kPdfTooLarge)));
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kHeaderWindow));
  const auto offset = head.find("%PDF-");
  if (offset == std::string_view::npos) return std::unexpected(perr(std::string(docmsg::kPdfNotValid)));

  Slot slot;
  if (pdf_workers_running.fetch_add(1) >= kMaxPdfWorkers) {
    pdf_workers_running.fetch_sub(1);
    return std::unexpected(perr(std::string(docmsg::kPdfTooMany)));
  }
  slot.held = true;
  const std::uint64_t limit = std::clamp<std::uint64_t>(timeout_secs, 1, 120);
  const bool hasPassword = password && !password->empty();

  std::string input = "PVPDF1 " + std::to_string(hasPassword ? static_cast<long long>(password->size()) : -1LL) +
                      " " + std::to_string(offset) + "\n";
  input.reserve(input.size() + (hasPassword ? password->size() : 0) + bytes.size());
  if (hasPassword) input += *password;
  input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  HelperRun run = run_helper(input, limit);
  std::fill(input.begin(), input.end(), '\0');

  switch (run.end) {
    case HelperEnd::TimedOut:
      return std::unexpected(perr(docmsg::fill(docmsg::kPdfTimeout, {std::to_string(limit)})));
    case HelperEnd::Crashed:
      return std::unexpected(perr(std::string(docmsg::kPdfUnsupported)));
    case HelperEnd::Failed:
      if (!run.spawnError.empty())
        return std::unexpected(CoreError::internal(docmsg::fill(docmsg::kPdfSpawnFailed, {run.spawnError})));
      return std::unexpected(perr(std::string(docmsg::kPdfWorkerGone)));
    case HelperEnd::Finished: break;
  }
  if (run.exitCode != 0 || run.out.empty()) return std::unexpected(perr(std::string(docmsg::kPdfWorkerGone)));
  const char status = run.out.front();
  std::string payload = run.out.substr(1);
  switch (status) {
    case 'L': return std::unexpected(perr(marked(docmsg::kPdfEncrypted)));
    case 'W': return std::unexpected(perr(marked(hasPassword ? docmsg::kPdfWrongPassword : docmsg::kPdfEncrypted)));
    case 'E':
      if (mentions_encryption(payload)) return std::unexpected(perr(marked(docmsg::kPdfEncrypted)));
      return std::unexpected(perr(docmsg::fill(docmsg::kPdfReaderError, {payload})));
    case 'T': break;
    default: return std::unexpected(perr(std::string(docmsg::kPdfWorkerGone)));
  }
  std::string text;
  text.reserve(payload.size());
  for (const char c : payload) {
    if (c == '\f') text += "\n\n";
    else text.push_back(c);
  }
  payload.clear();
  if (doctext::trim_unicode_space(text).empty()) return std::unexpected(perr(std::string(docmsg::kPdfNoTextLayer)));
  // The helper's text is UTF-8 from the library; keep it valid whatever happens.
  return doctext::utf8_lossy(text);
}

}  // namespace paravonix::core
