#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/temp_file.hpp"
#include "paths/atomic_write_detail.hpp"

namespace paravonix::core {
namespace {

constexpr int kMaxLinkHops = 40;

std::atomic<std::uint64_t> g_temp_counter{1};
std::atomic<detail::TempFileHook> g_temp_hook{nullptr};

class AtomicWriteCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "paravonix.atomic_write"; }
  std::string message(int v) const override {
    switch (static_cast<AtomicWriteError>(v)) {
      case AtomicWriteError::tempNamesExhausted: return "failed to allocate unique temporary file for atomic write";
      case AtomicWriteError::writeZero: return "failed to write whole buffer";
      case AtomicWriteError::notRegularFile: return "不是普通文件 / Not a regular file";
      case AtomicWriteError::foreignLinkInStickyFolder:
        return "拒绝跟随共享粘滞目录中其他用户的符号链接 / Refusing to follow another user's symlink in a shared sticky "
               "folder";
    }
    return "atomic write error";
  }
  std::error_condition default_error_condition(int v) const noexcept override {
    switch (static_cast<AtomicWriteError>(v)) {
      case AtomicWriteError::tempNamesExhausted: return std::errc::file_exists;
      case AtomicWriteError::writeZero: return std::errc::io_error;
      case AtomicWriteError::notRegularFile: return std::errc::invalid_argument;
      case AtomicWriteError::foreignLinkInStickyFolder: return std::errc::permission_denied;
    }
    return {v, *this};
  }
};

std::error_code last_error() { return {errno, std::system_category()}; }

// The mode a newly created file gets from open(2); the umask is read without changing it.
mode_t default_file_mode() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned m = 0;
      if (std::sscanf(line, "Umask: %o", &m) == 1) {
        mask = static_cast<mode_t>(m);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

std::error_code fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// A stretch this large is handed to the device as soon as it is written, so the final sync waits for little more
// than the last one.
constexpr off_t kSyncPiece = off_t{8} << 20;

}  // namespace

const std::error_category& atomic_write_category() {
  static const AtomicWriteCategory c;
  return c;
}

std::error_code make_error_code(AtomicWriteError e) { return {static_cast<int>(e), atomic_write_category()}; }

namespace detail {
std::uint64_t peek_temp_name_counter() { return g_temp_counter.load(); }
void set_temp_file_hook(TempFileHook hook) { g_temp_hook.store(hook); }
}  // namespace detail

namespace detail {

// Follows links from `target` with one folder descriptor per hop, so the judged name and the folder the write
// goes through are the same; the folder is not created here.
std::expected<TargetInDir, std::error_code> open_target(const std::filesystem::path& target,
                                                        std::filesystem::path* refused_link) {
  std::filesystem::path p = target;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    TargetInDir t;
    t.name = p.filename().native();
    if (t.name.empty() || t.name == "." || t.name == "..")
      return std::unexpected(std::error_code(EISDIR, std::system_category()));
    t.dir = p.parent_path();
    if (t.dir.empty()) t.dir = ".";
    t.dirfd = ::open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (t.dirfd < 0) return std::unexpected(last_error());
    if (::fstatat(t.dirfd, t.name.c_str(), &t.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::unexpected(last_error());
      t.exists = false;
      return t;
    }
    t.exists = true;
    if (!S_ISLNK(t.st.st_mode)) return t;
    // The kernel's rule for links in shared folders (fs.protected_symlinks), which our own resolution would
    // otherwise bypass: in a world-writable sticky folder only the caller's links and the folder owner's are
    // followed, so another user cannot send the write to a file of the caller's.
    struct stat folder {};
    if (::fstat(t.dirfd, &folder) != 0) return std::unexpected(last_error());
    if ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && t.st.st_uid != ::geteuid() &&
        t.st.st_uid != folder.st_uid) {
      if (refused_link) *refused_link = t.dir / t.name;
      return std::unexpected(make_error_code(AtomicWriteError::foreignLinkInStickyFolder));
    }
    std::string buf(t.st.st_size > 0 ? static_cast<std::size_t>(t.st.st_size) + 1 : 256, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(t.dirfd, t.name.c_str(), buf.data(), buf.size());
      if (n < 0) return std::unexpected(last_error());
      if (static_cast<std::size_t>(n) < buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        break;
      }
      buf.resize(buf.size() * 2);
    }
    std::filesystem::path link(buf);
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return std::unexpected(std::error_code(ELOOP, std::system_category()));
}

TargetInDir::~TargetInDir() {
  if (dirfd >= 0) ::close(dirfd);
}
TargetInDir::TargetInDir(TargetInDir&& o) noexcept
    : dir(std::move(o.dir)), name(std::move(o.name)), dirfd(std::exchange(o.dirfd, -1)), exists(o.exists), st(o.st) {}

std::expected<TempInDir, std::error_code> begin_temp(int dirfd) {
  auto f = FolderTemp::open(dirfd, {".paravonix-tmp-", &g_temp_counter});
  if (!f) return std::unexpected(f.error());
  TempInDir t;
  t.file = std::move(*f);
  return t;
}

std::error_code append_temp(TempInDir& t, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, static_cast<std::size_t>(kSyncPiece));
    if (auto w = write_all(t.file.fd(), piece); !w)
      return w.error() ? std::error_code(w.error(), std::system_category()) : make_error_code(AtomicWriteError::writeZero);
    bytes.remove_prefix(piece.size());
    t.written += static_cast<off_t>(piece.size());
    // Only a start of write-back, never the durability itself: a refusal costs nothing.
    if (t.written - t.started >= kSyncPiece) {
      (void)::sync_file_range(t.file.fd(), t.started, t.written - t.started, SYNC_FILE_RANGE_WRITE);
      t.started = t.written;
    }
  }
  return {};
}

void abandon_temp(TempInDir& t) { t.file.discard(); }

std::error_code finish_temp(TempInDir& t, int dirfd, const std::string& name, const std::filesystem::path& dir_shown,
                            const struct stat* target_st) {
  auto fail = [&](std::error_code ec) {
    abandon_temp(t);
    return ec;
  };
  const int fd = t.file.fd();
  // fdatasync carries the size and the blocks the data needs; the times it leaves out are no part of "old or new".
  while (::fdatasync(fd) != 0)
    if (errno != EINTR) return fail(last_error());
  if (auto hook = g_temp_hook.load())
    if (auto ec = hook(t.file.shown_in(dir_shown.native()))) return fail(ec);
  // Owner before mode: a change of owner clears set-id bits that the mode then restores.
  if (target_st) {
    if (::fchown(fd, target_st->st_uid, target_st->st_gid) != 0) {
      // Only a privileged process may give a file away; keeping our own owner is acceptable.
    }
  }
  const mode_t mode = target_st ? (target_st->st_mode & 07777) : default_file_mode();
  // A file system without modes (vfat) refuses this; the bytes matter more than the mode there.
  (void)::fchmod(fd, mode);

  // The name is judged once more right before the move: what stands there now is what the move replaces.
  const auto judge = [&]() -> std::error_code {
    struct stat now {};
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode))
      return S_ISDIR(now.st_mode) ? std::error_code(EISDIR, std::system_category())
                                  : make_error_code(AtomicWriteError::notRegularFile);
    return {};
  };
  if (auto ec = judge()) return fail(ec);
  // A new target is linked straight to its name; one made meanwhile is judged again and replaced, as it would be
  // had it stood there from the start.
  std::error_code placed = t.file.place(name, target_st != nullptr);
  if (placed == std::errc::file_exists && target_st == nullptr) {
    if (auto ec = judge()) return fail(ec);
    placed = t.file.place(name, true);
  }
  if (placed) return fail(placed);
  t.file.discard();
  // The move is durable only once the folder entry is; some file systems cannot sync a folder.
  (void)fsync_retry(dirfd);
  return {};
}

std::error_code write_in_dir(int dirfd, const std::string& name, const std::filesystem::path& dir_shown,
                             std::string_view bytes, const struct stat* target_st) {
  auto t = begin_temp(dirfd);
  if (!t) return t.error();
  if (auto ec = append_temp(*t, bytes)) {
    abandon_temp(*t);
    return ec;
  }
  return finish_temp(*t, dirfd, name, dir_shown, target_st);
}

}  // namespace detail

std::expected<void, std::error_code> atomic_write_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path given_parent = target.parent_path();
  if (!given_parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(given_parent, ec);
    if (ec) return std::unexpected(ec);
  }
  auto t = detail::open_target(target);
  if (!t) return std::unexpected(t.error());
  if (t->exists && S_ISDIR(t->st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (t->exists && !S_ISREG(t->st.st_mode)) return std::unexpected(make_error_code(AtomicWriteError::notRegularFile));
  if (auto ec = detail::write_in_dir(t->dirfd, t->name, t->dir, bytes, t->exists ? &t->st : nullptr))
    return std::unexpected(ec);
  return {};
}

}  // namespace paravonix::core
