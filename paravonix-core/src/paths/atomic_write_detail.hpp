#pragma once
// The atomic write's steps on an open folder, shared by the plain and the checked writers.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "paravonix/core/temp_file.hpp"

namespace paravonix::core::detail {

// The folder that holds the file a path's links lead to, open, and that file's name and state there.
struct TargetInDir {
  std::filesystem::path dir;
  std::string name;
  int dirfd = -1;
  bool exists = false;
  struct stat st {};
  TargetInDir() = default;
  TargetInDir(TargetInDir&& o) noexcept;
  TargetInDir(const TargetInDir&) = delete;
  ~TargetInDir();
};
// A link refused by the sticky-folder rule fails with foreignLinkInStickyFolder, its path in `refused_link`.
std::expected<TargetInDir, std::error_code> open_target(const std::filesystem::path& target,
                                                        std::filesystem::path* refused_link = nullptr);

// write_in_dir in steps, for bytes that come in pieces: the temporary made, pieces added (each large stretch set on
// its way to the device at once), then made durable, given its owner and mode and put in place; abandoned, the
// temporary goes. It goes as well when the holder is dropped on any other way out (an exception included); the
// folder descriptor (not owned) must outlive it.
struct TempInDir {
  FolderTemp file;
  off_t written = 0, started = 0;
};
std::expected<TempInDir, std::error_code> begin_temp(int dirfd);
std::error_code append_temp(TempInDir& t, std::string_view bytes);
std::error_code finish_temp(TempInDir& t, int dirfd, const std::string& name, const std::filesystem::path& dir_shown,
                            const struct stat* target_st);
void abandon_temp(TempInDir& t);

// Temporary file in dirfd, synced, given target_st's owner and mode (the default mode when null), and moved over
// `name` unless that name now holds something other than a regular file. `dir_shown` names the folder for the hook.
std::error_code write_in_dir(int dirfd, const std::string& name, const std::filesystem::path& dir_shown,
                             std::string_view bytes, const struct stat* target_st);

}  // namespace paravonix::core::detail
