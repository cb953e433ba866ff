/*
 * Gathers the paths of several processes, started for one selection in the file manager, into a
 * single list. The first process writes a batch file and becomes the collector; later ones add
 * their path and get none back, so only the collector goes on to open something. It polls until
 * the batch seems complete, then takes the list and deletes the file. A lock file guards the
 * writes and the final take. The left-side selection at the end is separate from this.
 */
#include "shell_integration/shell_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "lib/text_util.hpp"
#include "shell_integration/context_menu.hpp"
#include "shell_integration/instance.hpp"
#include "shell_integration/shell_dir.hpp"

namespace paravonix::app {
namespace fs = std::filesystem;
namespace json = paravonix::core::json;

BatchClock BatchClock::real() {
  return {[] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
            return ms > 0 ? static_cast<std::uint64_t>(ms) : std::uint64_t{0};
          },
          [] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

void ShellBatchLock::release() {
  if (file_.empty()) return;
  ::unlink(file_.c_str());
  // Clearing the path makes a second call do nothing, so it cannot unlink a lock that another
  // process has made since.
  file_.clear();
}

std::optional<ShellBatchLock> acquire_shell_batch_lock(const BatchPlaces& at, const BatchClock& clock) {
  const fs::path file = at.lock_file();
  for (int attempt = 0; attempt < kBatchLockAttempts; ++attempt) {
    // O_EXCL makes creation fail when the file exists, so of several processes trying at once just
    // one gets the lock.
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid());
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
      return ShellBatchLock(file);
    }
    struct stat st {};
    // The lock vanished between open and stat, so its holder has just finished; try again after a
    // pause.
    if (::stat(file.c_str(), &st) != 0) {
      clock.sleep(kBatchLockPause);
      continue;
    }
    const std::int64_t mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const std::int64_t now_ms = static_cast<std::int64_t>(clock.system_ms());
    // A holder that died is taken over; a last-write time in the future never counts as stale.
    if (now_ms - mtime_ms > std::chrono::duration_cast<std::chrono::milliseconds>(kBatchLockStale).count()) {
      ::unlink(file.c_str());
      continue;
    }
    clock.sleep(kBatchLockPause);
  }
  return std::nullopt;
}

std::optional<ShellBatchFile> read_shell_batch_file(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  auto batch = json::from_json<ShellBatchFile>(*parsed);
  if (!batch) return std::nullopt;
  return std::move(*batch);
}

namespace {

std::optional<ShellBatchFile> read_batch(const BatchPlaces& at) {
  std::ifstream in(at.batch_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_shell_batch_file(body);
}

// Written in place: joiners and the collector only touch it under the lock.
void write_batch(const BatchPlaces& at, const ShellBatchFile& b) {
  auto text = json::to_json(b);
  const int fd = ::open(at.batch_file().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::optional<std::vector<std::string>> collect_shell_batch(const std::string& path, const BatchPlaces& at,
                                                            const BatchClock& clock) {
  {
    auto lock = acquire_shell_batch_lock(at, clock);
    if (!lock) return std::nullopt;
    const std::uint64_t now = clock.system_ms();
    auto batch = read_batch(at);
    bool joiner = false;
    if (batch) {
      // A start time ahead of the clock counts as age 0; the unsigned subtraction would otherwise
      // wrap to a huge age.
      const std::uint64_t age = batch->startedMs > now ? 0 : now - batch->startedMs;
      if (age <= kBatchJoinMaxAgeMs && batch->paths.size() < kBatchJoinMaxPaths) {
        joiner = true;
        // A path already in the batch is not added twice, but its process still counts as a
        // joiner.
        if (std::find(batch->paths.begin(), batch->paths.end(), path) == batch->paths.end())
          batch->paths.push_back(path);
      }
    }
    // With no batch, or one too old or full, this process overwrites the file with a batch of its
    // own and becomes the collector.
    if (!joiner) batch = ShellBatchFile{now, {path}};
    write_batch(at, *batch);
    lock->release();
    if (joiner) return std::nullopt;
  }
  const auto start = clock.monotonic();
  std::optional<std::chrono::steady_clock::time_point> two_seen;
  while (clock.monotonic() - start < kCollectorMaxWait) {
    clock.sleep(kCollectorPoll);
    auto batch = read_batch(at);
    if (!batch) continue;
    // Three or more paths end the wait at once. Exactly two must hold for kCollectorSettle, which
    // leaves time for a third to arrive. A single path waits the full kCollectorMaxWait.
    if (batch->paths.size() > 2) break;
    if (batch->paths.size() == 2) {
      const auto now = clock.monotonic();
      if (!two_seen) two_seen = now;
      if (now - *two_seen >= kCollectorSettle) break;
    }
  }
  auto lock = acquire_shell_batch_lock(at, clock);  // goes on without it too
  auto batch = read_batch(at);
  // If the batch file is gone or unreadable, the collector still returns its own path.
  std::vector<std::string> paths = batch ? std::move(batch->paths) : std::vector<std::string>{path};
  std::error_code ec;
  // Removed before the lock is released, so the next process to get the lock starts a new batch
  // instead of joining one already taken.
  fs::remove(at.batch_file(), ec);
  if (lock) lock->release();
  return paths;
}

std::optional<std::vector<std::string>> collect_shell_batch(const std::string& path) {
  auto dir = shell_ipc_dir();
  if (!dir) return std::vector<std::string>{path};  // nowhere to gather: this item opens on its own
  return collect_shell_batch(path, BatchPlaces{*dir}, BatchClock::real());
}

void select_left_side(const std::string& path) {
  remember_left_side(path);
  const auto at = ShellMenuPlaces::from_environment();
  std::string notice = context_menu_captions(read_menu_locale(at)).left_notice;
  const std::string name = shell_display_name(path);
  // The search resumes after the inserted name; an item itself called "{name}" would otherwise be
  // found and replaced forever.
  for (std::size_t p = notice.find("{name}"); p != std::string::npos; p = notice.find("{name}", p + name.size()))
    notice.replace(p, 6, name);
  send_shell_notice(notice, instance_file_path());
}

}  // namespace paravonix::app
