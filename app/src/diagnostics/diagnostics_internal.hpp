#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace paravonix::app {
// append_app_log for the crash paths: never waits long for the log mutex.
void append_app_log_from_crash(std::string_view level, std::string_view message);

// A log file of ours that an earlier start left open to others is closed to them (a new one is 0600 already).
inline void keep_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
}
}  // namespace paravonix::app
