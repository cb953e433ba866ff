#pragma once
// Whole-file reads and complete writes on descriptors, with the error number kept for the caller's own message.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "paravonix/core/error.hpp"

namespace paravonix::core {

// A regular file's whole content. A FIFO, device or folder is refused before any read (EISDIR for a folder,
// EINVAL otherwise), so a read never blocks; ENOENT only when there is no file.
std::expected<std::string, int> read_regular_file(const std::filesystem::path& p);
// The same, refused with EFBIG when the file holds more than `max_bytes` (by its size before reading, and by the
// bytes that arrive), so little more than max_bytes is ever held.
std::expected<std::string, int> read_regular_file(const std::filesystem::path& p, std::uint64_t max_bytes);

// The readers' error for a path that stat() failed on (`stat_errno`) or found to be no regular file (0): NotFound
// when nothing is there or it cannot be examined, InvalidInput "is a folder, not a file" for a folder, else
// InvalidInput "Not a regular file" (a FIFO, a device, a link that loops).
CoreError non_regular_file_error(const std::filesystem::path& path, int stat_errno);
// Its detail for a FIFO, socket or device already known to be one: "不是普通文件 / Not a regular file: {shown}".
std::string not_regular_file_text(std::string_view shown);
// InvalidInput "是文件夹，不是文件: {path} / is a folder, not a file: {path}": a folder where a file is read.
CoreError folder_not_file_error(const std::filesystem::path& path);

// Writes every byte, retrying after EINTR. The error is the error number, or 0 when write() made no progress.
std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace paravonix::core
