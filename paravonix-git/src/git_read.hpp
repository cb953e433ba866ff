#pragma once
// Reading a working-tree file for a compare, no further than the text compare cap.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "paravonix/core/error.hpp"

namespace paravonix::git {

// All of `fd`, or its first `cap` + 1 bytes when it holds more (which the caller refuses); closes `fd`.
// `size_hint` (its stat size) sizes the first read.
inline core::CoreResult<std::string> read_fd_to_cap(int fd, std::size_t cap, std::size_t size_hint) {
  std::string bytes(std::min(size_hint, cap) + 1, '\0');
  std::size_t got = 0;
  while (got < cap + 1) {
    if (got == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2, cap + 1));
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(core::CoreError::io(std::error_code(e, std::system_category())));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace paravonix::git
