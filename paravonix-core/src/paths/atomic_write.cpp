#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::core {
namespace {

constexpr int kTempNameTries = 32;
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
    }
    return "atomic write error";
  }
  std::error_condition default_error_condition(int v) const noexcept override {
    switch (static_cast<AtomicWriteError>(v)) {
      case AtomicWriteError::tempNamesExhausted: return std::errc::file_exists;
      case AtomicWriteError::writeZero: return std::errc::io_error;
    }
    return {v, *this};
  }
};

std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Follows a chain of symbolic links to the path of the file it ends at, which need not exist.
std::expected<std::filesystem::path, std::error_code> resolve_links(std::filesystem::path p) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string buf(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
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

std::expected<void, std::error_code> atomic_write_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path given_parent = target.parent_path();
  if (!given_parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(given_parent, ec);
    if (ec) return std::unexpected(ec);
  }

  auto resolved = resolve_links(target);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& final_path = *resolved;
  std::filesystem::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";

  struct stat target_st {};
  const bool target_known = ::stat(final_path.c_str(), &target_st) == 0;

  const auto pid = static_cast<long long>(::getpid());
  std::filesystem::path temp;
  int raw_fd = -1;
  for (int i = 0; i < kTempNameTries && raw_fd < 0; ++i) {
    const std::uint64_t n = g_temp_counter.fetch_add(1);
    temp = dir / fmt::format(".paravonix-tmp-{}-{}.tmp", pid, n);
    raw_fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (raw_fd < 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  if (raw_fd < 0) return std::unexpected(make_error_code(AtomicWriteError::tempNamesExhausted));
  Fd fd(raw_fd);

  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    fd.close();
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  };

  if (auto w = write_all(fd.get(), bytes); !w)
    return fail(w.error() ? std::error_code(w.error(), std::system_category()) : make_error_code(AtomicWriteError::writeZero));
  if (auto ec = fsync_retry(fd.get())) return fail(ec);
  if (auto hook = g_temp_hook.load())
    if (auto ec = hook(temp)) return fail(ec);
  // Owner before mode: a change of owner clears set-id bits that the mode then restores.
  if (target_known) {
    if (::fchown(fd.get(), target_st.st_uid, target_st.st_gid) != 0) {
      // Only a privileged process may give a file away; keeping our own owner is acceptable.
    }
  }
  const mode_t mode = target_known ? (target_st.st_mode & 07777) : default_file_mode();
  // A file system without modes (vfat) refuses this; the bytes matter more than the mode there.
  (void)::fchmod(fd.get(), mode);
  fd.close();

  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    const std::error_code ec = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  }

  // The rename is durable only once the folder entry is; some file systems cannot sync a folder.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)fsync_retry(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace paravonix::core
