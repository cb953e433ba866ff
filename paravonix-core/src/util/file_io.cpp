/*
 * Reads a whole regular file into memory, writes a whole buffer to an open descriptor, and builds
 * the errors that say why a path is not such a file. The read opens first and then checks the
 * descriptor, so the type and size it judges belong to the file it goes on to read. Reading and
 * writing report plain errno numbers and leave the wording to their callers. The descriptor handed
 * to the write stays open and remains the caller's.
 */
#include "paravonix/core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace paravonix::core {

CoreError folder_not_file_error(const std::filesystem::path& path) {
  return CoreError::invalid_input(fmt::format("是文件夹，不是文件: {0} / is a folder, not a file: {0}", path.string()));
}

CoreError non_regular_file_error(const std::filesystem::path& path, int stat_errno) {
  if (stat_errno != 0 && stat_errno != ELOOP) return CoreError::not_found(path.string());
  struct stat st{};
  if (stat_errno == 0 && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder_not_file_error(path);
  return CoreError::invalid_input(not_regular_file_text(path.string()));
}

std::string not_regular_file_text(std::string_view shown) {
  return fmt::format("不是普通文件 / Not a regular file: {}", shown);
}

std::expected<std::string, int> read_regular_file(const std::filesystem::path& p) {
  return read_regular_file(p, UINT64_MAX - 1);
}

std::expected<std::string, int> read_regular_file(const std::filesystem::path& p, std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG check below
  // then turns it away.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(EFBIG);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) {  // grew after the size was read
      ::close(fd);
      return std::unexpected(EFBIG);
    }
  }
  ::close(fd);
  return out;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write that takes nothing and reports no error could repeat forever, so it ends here. The
    // error value is then 0, so callers must test the result itself and not the number.
    if (n == 0) return std::unexpected(0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace paravonix::core
