/*
 * Prepares the private folder and files through which launches of the program hand data to one
 * another. shell_ipc_dir takes the path that core picks, lets ensure_private_dir create or check
 * it, and returns it only when that succeeds. write_private_file replaces a file in one step but
 * does not check the folder, which is left to its caller.
 */
#include "shell_integration/shell_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/random_text.hpp"
#include "paravonix/core/virtual_path.hpp"

namespace paravonix::app {
namespace fs = std::filesystem;

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::string("cannot create ") + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the folder test even when it points
  // to a folder.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Mode 0755 leaves 055 after the mask and is tightened to 0700; only a failed chmod refuses the
  // folder.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(dir.string() + " is open to other users");
  return {};
}

std::expected<fs::path, std::string> shell_ipc_dir() {
  const fs::path dir = core::shell_ipc_dir();
  if (dir.empty()) return std::unexpected(std::string("no per-user runtime or cache folder"));
  // Checked again here: the folder may have changed hands since core made it.
  auto ok = ensure_private_dir(dir);
  if (!ok) return std::unexpected(ok.error());
  return dir;
}

bool write_private_file(const fs::path& target, std::string_view bytes) {
  const fs::path tmp = target.string() + "." + make_uuid_v4().substr(0, 8) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  // The data is synced before the rename, so a reader of the target finds the old content or the
  // whole new one.
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace paravonix::app
