/*
 * Opens files for reading, fills buffers from them and converts stat times, with system failures
 * turned into CoreError values. A descriptor is owned by Fd from the moment it is opened, so the
 * early returns close it.
 */
#include "compare/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ops/dir_walk.hpp"

namespace paravonix::fs::detail {

core::CoreError io_errno(int err) { return core::CoreError::io(std::error_code(err, std::system_category())); }

core::CoreResult<Fd> open_regular(const char* path) {
  // A path of a deep tree, too long for the system to take whole, is opened one folder at a time.
  Fd fd(open_any_length(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(io_errno(errno));
  struct stat st {};
  // The error is built from errno before fd is destroyed, as close() could overwrite it.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_errno(EINVAL));
  return fd;
}

core::CoreResult<std::size_t> fill(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno(errno));
    }
    // End of file is no error: a count below n tells the caller so, and 0 means nothing was left.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::int64_t stat_time_ms(long sec, long nsec) {
  if (sec < 0) return 0;
  // 5 s and 1,999,999 ns give 5001.
  return static_cast<std::int64_t>(sec) * 1000 + nsec / 1'000'000;
}

std::string hex_upper32(std::uint32_t v) { return fmt::format("{:08X}", v); }

}  // namespace paravonix::fs::detail
