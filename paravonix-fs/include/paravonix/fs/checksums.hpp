#pragma once
// Size, CRC-32 and SHA-256 of a file in one pass.
#include <cstdint>
#include <filesystem>
#include <string>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::fs {

struct FileChecksumDto {
  std::uint64_t size = 0;
  std::string crc32;   // 8 upper-case hex digits
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const FileChecksumDto&, const FileChecksumDto&) = default;
};
PARAVONIX_RECORD(FileChecksumDto, PV_FIELD(size, core::json::req), PV_FIELD(crc32, core::json::req),
                 PV_FIELD(sha256, core::json::req));

struct DualFileChecksumsDto {
  FileChecksumDto left;
  FileChecksumDto right;
  bool identical = false;
};
PARAVONIX_RECORD(DualFileChecksumsDto, PV_FIELD(left, core::json::req), PV_FIELD(right, core::json::req),
                 PV_FIELD(identical, core::json::req));

// Io errors carry the system's text; anything but a regular file is refused without blocking.
core::CoreResult<FileChecksumDto> compute_file_checksums(const std::filesystem::path& path);

}  // namespace paravonix::fs
