#pragma once
// The atomic write's steps on an open folder, shared by the plain and the checked writers.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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
std::expected<TargetInDir, std::error_code> open_target(const std::filesystem::path& target);

// write_in_dir in steps, for bytes that come in pieces: the temporary made, pieces added (each large stretch set on
// its way to the device at once), then made durable, given its owner and mode and moved; abandoned, the temporary
// goes. It goes as well when the holder is dropped on any other way out (an exception included): `name` is set only
// for a file this writer created, and `dirfd` (not owned) must outlive it.
struct TempInDir {
  std::string name;
  int fd = -1;
  int dirfd = -1;
  off_t written = 0, started = 0;
  std::uint64_t noted = 0;  // its note among the temporaries in flight
  TempInDir() = default;
  TempInDir(TempInDir&& o) noexcept;
  TempInDir& operator=(TempInDir&&) = delete;
  TempInDir(const TempInDir&) = delete;
  ~TempInDir();
};
std::expected<TempInDir, std::error_code> begin_temp(int dirfd);
std::error_code append_temp(TempInDir& t, std::string_view bytes);
std::error_code finish_temp(TempInDir& t, int dirfd, const std::string& name, const std::filesystem::path& dir_shown,
                            const struct stat* target_st);
void abandon_temp(TempInDir& t, int dirfd);

// Temporary file in dirfd, synced, given target_st's owner and mode (the default mode when null), and moved over
// `name` unless that name now holds something other than a regular file. `dir_shown` names the folder for the hook.
std::error_code write_in_dir(int dirfd, const std::string& name, const std::filesystem::path& dir_shown,
                             std::string_view bytes, const struct stat* target_st);

}  // namespace paravonix::core::detail
