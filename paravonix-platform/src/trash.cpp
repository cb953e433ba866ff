#include "paravonix/platform/trash.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace paravonix::platform {

namespace {

// The path given to GIO: the parent folder resolved, the last name as it stands.
std::expected<std::filesystem::path, std::string> trash_target(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  std::filesystem::path name = abs.filename();
  if (name.empty()) abs = abs.parent_path(), name = abs.filename();
  if (name.empty()) return std::unexpected("no file name: " + path.string());
  std::filesystem::path parent = std::filesystem::canonical(abs.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return parent / name;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string errno_text(int e) { return std::system_category().message(e); }

std::string info_text(const std::filesystem::path& target) {
  char* escaped = g_uri_escape_string(target.c_str(), G_URI_RESERVED_CHARS_ALLOWED_IN_PATH, FALSE);
  std::string text = "[Trash Info]\nPath=";
  text += escaped;
  g_free(escaped);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  text += "\nDeletionDate=";
  text += date;
  text += "\n";
  return text;
}

// The home Trash, written as GIO writes it but with the info file's content in place before its name appears
// (an unnamed file linked in under the name it reserves): a process killed at any point leaves no empty or
// half-written info file and no temporary beside it. None when the path lies on another file system, or the
// system cannot make unnamed files there: GIO then takes the path.
std::optional<std::expected<void, std::string>> trash_at_home(const std::filesystem::path& target) {
  const std::filesystem::path home = std::filesystem::path(g_get_user_data_dir()) / "Trash";
  for (const auto& d : {home, home / "files", home / "info"})
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat target_st {}, files_st {};
  if (::lstat(target.c_str(), &target_st) != 0) return std::unexpected(errno_text(errno));
  Fd files(::open((home / "files").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Fd info(::open((home / "info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (files.fd < 0 || info.fd < 0 || ::fstat(files.fd, &files_st) != 0 || files_st.st_dev != target_st.st_dev)
    return std::nullopt;
  Fd parent(::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return std::unexpected(errno_text(errno));
  Fd temp(::openat(info.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (temp.fd < 0) return std::nullopt;
  const std::string text = info_text(target);
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(temp.fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(errno_text(n < 0 ? errno : EIO));
    at += static_cast<std::size_t>(n);
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(temp.fd);
  const std::string base = target.filename().string();
  for (unsigned n = 1; n < 100000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string info_name = name + ".trashinfo";
    if (::linkat(AT_FDCWD, proc.c_str(), info.fd, info_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      if (errno == ENAMETOOLONG || errno == ENOENT || errno == EPERM || errno == EXDEV) return std::nullopt;
      return std::unexpected(errno_text(errno));
    }
    if (::renameat2(parent.fd, base.c_str(), files.fd, name.c_str(), RENAME_NOREPLACE) == 0) return std::expected<void, std::string>{};
    const int e = errno;
    ::unlinkat(info.fd, info_name.c_str(), 0);
    if (e == EEXIST) continue;  // a file of that name without its info file
    if (e == EXDEV || e == EINVAL || e == ENAMETOOLONG) return std::nullopt;
    return std::unexpected(errno_text(e));
  }
  return std::unexpected(std::string("no free name in the Trash for ") + base);
}

std::expected<void, std::string> trash_with_gio(const std::filesystem::path& target) {
  GFile* file = g_file_new_for_path(target.c_str());
  GError* err = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (ok) return {};
  std::string msg = err != nullptr && err->message != nullptr ? err->message : "g_file_trash failed";
  if (err != nullptr) g_error_free(err);
  return std::unexpected(std::move(msg));
}

class DesktopTrash final : public Trash {
 public:
  std::expected<void, std::string> move_to_trash(std::span<const std::filesystem::path> paths) override {
    // GIO makes the home Trash folder but not the data folder that holds it.
    (void)g_mkdir_with_parents(g_get_user_data_dir(), 0700);
    for (const auto& p : paths) {
      auto target = trash_target(p);
      if (!target) return std::unexpected(target.error());
      auto done = trash_at_home(*target);
      if (!done) done = trash_with_gio(*target);
      if (!*done) return std::unexpected(std::move(done->error()));
    }
    return {};
  }
};

std::mutex g_mutex;
std::shared_ptr<Trash> g_trash;

}  // namespace

std::shared_ptr<Trash> make_desktop_trash() { return std::make_shared<DesktopTrash>(); }

std::shared_ptr<Trash> trash() {
  std::lock_guard lock(g_mutex);
  if (!g_trash) g_trash = make_desktop_trash();
  return g_trash;
}

std::shared_ptr<Trash> set_trash(std::shared_ptr<Trash> replacement) {
  std::lock_guard lock(g_mutex);
  auto old = std::move(g_trash);
  g_trash = std::move(replacement);
  return old;
}

}  // namespace paravonix::platform
