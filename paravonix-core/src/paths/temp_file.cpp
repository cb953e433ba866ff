#include "paravonix/core/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/temps_in_flight.hpp"

namespace paravonix::core {
namespace {

constexpr int kTempNameTries = 32;
constexpr std::string_view kWritePrefix = ".paravonix-tmp-";
constexpr std::string_view kCopyPrefix = ".paravonix-copy-";

// Tests of whole programs ask for named temporaries through the environment, as on a file system without
// unnamed files.
std::atomic<bool> g_unnamed_allowed{std::getenv("PARAVONIX_TEST_NAMED_TEMPS") == nullptr};

std::error_code sys(int e) { return {e, std::system_category()}; }

std::string read_small_file(const char* path) {
  std::string out;
  if (std::FILE* f = std::fopen(path, "re")) {
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.assign(buf, n);
    std::fclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A process's state letter and start time (field 22 of its stat, in clock ticks since boot); none when unreadable.
struct ProcStart {
  char state = 0;
  std::uint64_t start = 0;
};
std::optional<ProcStart> proc_start(const std::string& stat_path) {
  const std::string s = read_small_file(stat_path.c_str());
  // The command name (field 2) may hold blanks and parentheses: the fields that follow start after the last ')'.
  const auto close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size()) return std::nullopt;
  ProcStart p;
  p.state = s[close + 2];
  std::size_t at = close + 2;
  for (int field = 3; field < 22; ++field) {
    at = s.find(' ', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  const char* end = s.data() + s.size();
  if (std::from_chars(s.data() + at, end, p.start).ec != std::errc()) return std::nullopt;
  return p;
}

// What names this process among all that may write to a folder: the boot, the process namespace, the id, the
// start. Read again after a fork.
struct Self {
  pid_t pid = 0;
  std::string boot, pidns;
  std::uint64_t start = 0;
};
Self self() {
  static std::mutex m;
  static Self cached;
  std::lock_guard l(m);
  const pid_t pid = ::getpid();
  if (cached.pid != pid) {
    Self s;
    s.pid = pid;
    s.boot = read_small_file("/proc/sys/kernel/random/boot_id");
    char ns[128];
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns);
    s.pidns = n > 0 ? std::string(ns, static_cast<std::size_t>(n)) : std::string();
    if (auto p = proc_start("/proc/self/stat")) s.start = p->start;
    cached = std::move(s);
  }
  return cached;
}

// The proof names the folder and the temporary's own name as well, so that it says nothing about the file once
// the file has another name or lies in another folder (a renamed or copied leftover, or the target itself).
std::string proof_text(const Self& s, const struct stat& dir, std::string_view name) {
  return detail::temp_proof_text({s.boot, s.pidns, std::string(name), static_cast<std::uint64_t>(s.pid), s.start,
                                  static_cast<std::uint64_t>(dir.st_dev), static_cast<std::uint64_t>(dir.st_ino)});
}

bool set_proof(int fd, int dirfd, std::string_view name) {
  const Self s = self();
  struct stat dir {};
  if (s.boot.empty() || s.pidns.empty() || s.start == 0 || ::fstat(dirfd, &dir) != 0) return false;
  const std::string text = proof_text(s, dir, name);
  // A file system without user attributes takes none: such a temporary stays an ordinary file to a later look.
  return ::fsetxattr(fd, kTempOwnerAttribute, text.data(), text.size(), 0) == 0;
}

// An unnamed temporary needs its proof only once it takes a name of its own, and may be read-only by then (it has
// its target's mode): like drop_proof, it takes the owner's write bit back for it.
bool set_late_proof(int fd, int dirfd, std::string_view name) {
  if (set_proof(fd, dirfd, name)) return true;
  if (errno != EACCES && errno != EPERM) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IWUSR) || ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return false;
  const bool ok = set_proof(fd, dirfd, name);
  (void)::fchmod(fd, st.st_mode & 07777);
  return ok;
}

// The proof is gone before the file counts as written; a read-only file takes the owner's write bit back for it.
void drop_proof(int fd) {
  if (::fremovexattr(fd, kTempOwnerAttribute) == 0 || (errno != EACCES && errno != EPERM)) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IWUSR) || ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return;
  (void)::fremovexattr(fd, kTempOwnerAttribute);
  (void)::fchmod(fd, st.st_mode & 07777);
}

std::string next_name(const TempNameFamily& f) {
  return fmt::format("{}{}-{}.tmp", f.prefix, static_cast<long long>(::getpid()), f.counter->fetch_add(1));
}

// Linking an open unnamed file needs the privilege for AT_EMPTY_PATH or the descriptor's entry under /proc.
bool unnamed_linkable() {
  static const bool ok = [] {
    struct stat st {};
    return ::geteuid() == 0 || ::stat("/proc/self/fd", &st) == 0;
  }();
  return ok;
}

int link_open_file(int fd, int dirfd, const std::string& name) {
  if (::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// The folders this process swept, with the change time each had then (bounded; a folder changes its change time
// with every entry made or removed). The process's own changes are taken in, so a writer that puts thousands of
// files into one folder reads it once.
struct FolderKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FolderKey&) const = default;
};
struct Stamp {
  FolderKey key{};
  struct timespec ctime {};
  bool ok = false;
};
constexpr std::size_t kSweptFolders = 4096;
std::mutex g_swept_m;
std::map<FolderKey, struct timespec> g_swept;

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

Stamp stamp_of(int dirfd) {
  struct stat st {};
  Stamp s;
  if (::fstat(dirfd, &st) != 0) return s;
  s.key = {st.st_dev, st.st_ino};
  s.ctime = st.st_ctim;
  s.ok = true;
  return s;
}

void take_in_own_change(const Stamp& before, int dirfd) {
  if (!before.ok) return;
  const Stamp after = stamp_of(dirfd);
  if (!after.ok) return;
  std::lock_guard l(g_swept_m);
  auto it = g_swept.find(before.key);
  if (it != g_swept.end() && same_time(it->second, before.ctime)) it->second = after.ctime;
}

}  // namespace

bool is_temp_name(std::string_view name) {
  return (name.starts_with(kWritePrefix) && name.size() > kWritePrefix.size()) ||
         (name.starts_with(kCopyPrefix) && name.size() > kCopyPrefix.size());
}

namespace detail {
void set_unnamed_temps_allowed(bool allowed) { g_unnamed_allowed.store(allowed); }

std::optional<TempProof> parse_temp_proof(std::string_view text) {
  // "1 boot pidns pid start dev ino name": seven fields without blanks, then the name (the rest).
  std::string_view parts[8];
  for (int i = 0; i < 7; ++i) {
    const auto sp = text.find(' ');
    if (sp == std::string_view::npos || sp == 0) return std::nullopt;
    parts[i] = text.substr(0, sp);
    text.remove_prefix(sp + 1);
  }
  parts[7] = text;
  auto number = [](std::string_view s, std::uint64_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  };
  TempProof p;
  if (parts[0] != "1" || !number(parts[3], p.pid) || !number(parts[4], p.start) || !number(parts[5], p.dev) ||
      !number(parts[6], p.ino) || p.pid == 0 || p.pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) ||
      !is_temp_name(parts[7]) || parts[7].find('/') != std::string_view::npos)
    return std::nullopt;
  p.boot = parts[1];
  p.pidns = parts[2];
  p.name = parts[7];
  return p;
}

std::string temp_proof_text(const TempProof& p) {
  return fmt::format("1 {} {} {} {} {} {} {}", p.boot, p.pidns, p.pid, p.start, p.dev, p.ino, p.name);
}
}  // namespace detail

TempLeftover classify_temp_leftover(int dirfd, const char* name, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || !is_temp_name(name)) return TempLeftover::none;
  const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return TempLeftover::none;
  char buf[640];
  struct stat now {};
  const ssize_t n = ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino
                        ? ::fgetxattr(fd, kTempOwnerAttribute, buf, sizeof buf)
                        : -1;
  ::close(fd);
  if (n <= 0) return TempLeftover::none;
  const auto proof = detail::parse_temp_proof(std::string_view(buf, static_cast<std::size_t>(n)));
  struct stat dir {};
  if (!proof || proof->name != name || ::fstat(dirfd, &dir) != 0 ||
      proof->dev != static_cast<std::uint64_t>(dir.st_dev) || proof->ino != static_cast<std::uint64_t>(dir.st_ino))
    return TempLeftover::none;
  const Self me = self();
  // Another machine on a shared folder, an earlier boot or another process namespace: its ids mean nothing here.
  if (proof->boot != me.boot || proof->pidns != me.pidns || me.boot.empty()) return TempLeftover::elsewhere;
  const auto id = static_cast<pid_t>(proof->pid);
  const std::uint64_t start = proof->start;
  if (id == me.pid) return start == me.start ? TempLeftover::live : TempLeftover::ended;
  if (::kill(id, 0) != 0 && errno == ESRCH) return TempLeftover::ended;
  // Alive under that id: the same process only if it started when the proof says (a hidden one counts as alive).
  const auto p = proc_start(fmt::format("/proc/{}/stat", id));
  if (!p) return TempLeftover::live;
  if (p->start != start || p->state == 'Z' || p->state == 'X') return TempLeftover::ended;
  return TempLeftover::live;
}

std::size_t sweep_temp_leftovers(int dirfd) {
  const Stamp before = stamp_of(dirfd);
  if (!before.ok) return 0;
  {
    std::lock_guard l(g_swept_m);
    auto it = g_swept.find(before.key);
    if (it != g_swept.end() && same_time(it->second, before.ctime)) return 0;
  }
  const int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return 0;
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    ::close(own);
    return 0;
  }
  std::size_t removed = 0;
  // Another process's temporary still being written may be a leftover by the next write: the folder is read again
  // then, though it did not change. This process's own are its own to remove.
  bool others_live = false;
  const std::string own_tmp = fmt::format("{}{}-", kWritePrefix, static_cast<long long>(::getpid()));
  const std::string own_copy = fmt::format("{}{}-", kCopyPrefix, static_cast<long long>(::getpid()));
  while (dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const TempLeftover look = classify_temp_leftover(dirfd, e->d_name, st);
    if (look == TempLeftover::ended && ::unlinkat(dirfd, e->d_name, 0) == 0) ++removed;
    const std::string_view n(e->d_name);
    if (look == TempLeftover::live && !n.starts_with(own_tmp) && !n.starts_with(own_copy)) others_live = true;
  }
  ::closedir(d);
  const Stamp after = stamp_of(dirfd);
  if (others_live) {
    std::lock_guard l(g_swept_m);
    g_swept.erase(after.ok ? after.key : before.key);
  } else if (after.ok) {
    std::lock_guard l(g_swept_m);
    if (g_swept.size() >= kSweptFolders) g_swept.clear();
    g_swept[after.key] = after.ctime;
  }
  return removed;
}

FolderTemp::FolderTemp(FolderTemp&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      dirfd_(o.dirfd_),
      name_(std::exchange(o.name_, std::string())),
      unnamed_(o.unnamed_),
      proved_(o.proved_),
      noted_(std::exchange(o.noted_, 0)),
      family_(o.family_) {}

FolderTemp& FolderTemp::operator=(FolderTemp&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::exchange(o.fd_, -1);
    dirfd_ = o.dirfd_;
    name_ = std::exchange(o.name_, std::string());
    unnamed_ = o.unnamed_;
    proved_ = o.proved_;
    noted_ = std::exchange(o.noted_, 0);
    family_ = o.family_;
  }
  return *this;
}

std::expected<FolderTemp, std::error_code> FolderTemp::open(int dirfd, TempNameFamily family, bool readable) {
  (void)sweep_temp_leftovers(dirfd);
  const int access = readable ? O_RDWR : O_WRONLY;
  FolderTemp t;
  t.dirfd_ = dirfd;
  t.family_ = family;
  TempsInFlightHold hold;
  // The process is ending and has already taken its temporaries away.
  if (!hold.open()) return std::unexpected(sys(ECANCELED));
  if (g_unnamed_allowed.load() && unnamed_linkable()) {
    const int fd = ::openat(dirfd, ".", O_TMPFILE | access | O_CLOEXEC, 0600);
    if (fd >= 0) {
      t.fd_ = fd;
      t.unnamed_ = true;
      // The name it will pass through on its way over a target; its proof comes with that name, since a file
      // linked straight to a new target never has a name of its own.
      t.name_ = next_name(family);
      return t;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(sys(errno));
  }
  const Stamp before = stamp_of(dirfd);
  for (int i = 0; i < kTempNameTries && t.fd_ < 0; ++i) {
    std::string name = next_name(family);
    const int fd = ::openat(dirfd, name.c_str(), O_CREAT | O_EXCL | access | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Only a name this call created is ever removed: one that already existed belongs to someone else.
      t.fd_ = fd;
      t.name_ = std::move(name);
    } else if (errno != EEXIST) {
      return std::unexpected(sys(errno));
    }
  }
  if (t.fd_ < 0) return std::unexpected(make_error_code(AtomicWriteError::tempNamesExhausted));
  t.proved_ = set_proof(t.fd_, dirfd, t.name_);
  t.noted_ = hold.note(dirfd, t.name_);
  take_in_own_change(before, dirfd);
  return t;
}

std::string FolderTemp::shown_in(std::string_view folder) const {
  if (!unnamed_ && !name_.empty()) return fmt::format("{}/{}", folder, name_);
  return fmt::format("/proc/self/fd/{}", fd_);
}

std::error_code FolderTemp::place(const std::string& target, bool replace) {
  if (fd_ < 0 || (!unnamed_ && name_.empty())) return sys(EBADF);
  const Stamp before = stamp_of(dirfd_);
  if (unnamed_ && !replace) {
    if (const int e = link_open_file(fd_, dirfd_, target)) return sys(e);
  } else {
    if (unnamed_) {
      // A rename needs a name to move: the file gets one of its own for the instant before it replaces the target.
      TempsInFlightHold hold;
      if (!hold.open()) return sys(ECANCELED);
      int e = EEXIST;
      for (int i = 0; i < kTempNameTries && e == EEXIST; ++i) {
        if (i > 0) name_ = next_name(family_);
        // Set before the name exists, so the writer dying right after the link leaves a leftover it proves.
        proved_ = set_late_proof(fd_, dirfd_, name_);
        e = link_open_file(fd_, dirfd_, name_);
      }
      if (e == EEXIST) return make_error_code(AtomicWriteError::tempNamesExhausted);
      if (e != 0) return sys(e);
      unnamed_ = false;
      noted_ = hold.note(dirfd_, name_);
    }
    const int r = replace ? ::renameat(dirfd_, name_.c_str(), dirfd_, target.c_str())
                          : ::linkat(dirfd_, name_.c_str(), dirfd_, target.c_str(), 0);
    if (r != 0) return sys(errno);
    if (!replace) (void)::unlinkat(dirfd_, name_.c_str(), 0);
    forget_temp_in_flight(std::exchange(noted_, 0));
  }
  name_.clear();
  unnamed_ = false;
  take_in_own_change(before, dirfd_);
  if (proved_) drop_proof(fd_);
  proved_ = false;
  return {};
}

int FolderTemp::close() {
  if (fd_ < 0) return 0;
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 || errno == EINTR ? 0 : errno;
}

int FolderTemp::release() { return std::exchange(fd_, -1); }

void FolderTemp::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!unnamed_ && !name_.empty() && dirfd_ >= 0) {
    const Stamp before = stamp_of(dirfd_);
    if (::unlinkat(dirfd_, name_.c_str(), 0) == 0) take_in_own_change(before, dirfd_);
  }
  name_.clear();
  forget_temp_in_flight(std::exchange(noted_, 0));
}

}  // namespace paravonix::core
