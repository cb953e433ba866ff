#pragma once
// Descriptor helpers of the folder readers: regular files only, opened so that nothing can block.
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "paravonix/core/error.hpp"

namespace paravonix::fs::detail {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

core::CoreError io_errno(int err);

// O_NONBLOCK plus an S_ISREG check by fstat: a FIFO, socket or device is refused (EINVAL), a folder
// gives EISDIR.
core::CoreResult<Fd> open_regular(const char* path);
inline core::CoreResult<Fd> open_regular(const std::filesystem::path& path) { return open_regular(path.c_str()); }

// Reads until `n` bytes are in or the file ends; EINTR is retried.
core::CoreResult<std::size_t> fill(int fd, char* buf, std::size_t n);

// Milliseconds since 1970 from a stat time, rounded down; 0 before 1970.
std::int64_t stat_time_ms(long sec, long nsec);

std::string hex_upper32(std::uint32_t v);

}  // namespace paravonix::fs::detail
