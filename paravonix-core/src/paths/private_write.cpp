// The program's own state files: written as atomic_write_file writes, but readable by this user alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "paravonix/core/paths.hpp"
#include "paths/atomic_write_detail.hpp"

namespace paravonix::core {

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path acc;
  for (const auto& part : dir) {
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<void, std::error_code> atomic_write_private_file(const std::filesystem::path& target,
                                                               std::string_view bytes) {
  if (const auto parent = target.parent_path(); !parent.empty())
    if (auto made = create_private_directories(parent); !made) return made;
  auto t = detail::open_target(target);
  if (!t) return std::unexpected(t.error());
  if (t->exists && S_ISDIR(t->st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (t->exists && !S_ISREG(t->st.st_mode)) return std::unexpected(make_error_code(AtomicWriteError::notRegularFile));
  // The mode the new file gets, whatever the old one had or the umask says; the owner stays as it was.
  struct stat want = t->st;
  if (!t->exists) {
    want.st_uid = ::geteuid();
    want.st_gid = ::getegid();
  }
  want.st_mode = S_IFREG | 0600;
  if (auto ec = detail::write_in_dir(t->dirfd, t->name, t->dir, bytes, &want)) return std::unexpected(ec);
  return {};
}

}  // namespace paravonix::core
