/*
 * Stores a scanned folder tree as one flat JSON record, so that a saved state can later take a
 * live folder's place in a compare. Saving goes from a scan's SideEntry values to
 * FolderSnapshotEntry records and then to text; reading ends in a SideMap, the form archive
 * listings also return.
 */
#pragma once
// Folder snapshot files (.pvsnap): the records, their writer and reader, and saving one tree.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

inline constexpr const char* kSnapshotFormat = "paravonix-folder-snapshot";
// 64 MiB (64 * 1024 * 1024).
inline constexpr std::uint64_t kSnapshotMaxBytes = 67'108'864;
// 512 MiB, eight times the limit above.
inline constexpr std::uint64_t kSnapshotHashMaxBytes = 536'870'912;

struct FolderSnapshotEntry {
  std::string relPath;
  bool isDir = false;
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;
  // Optional because 0 is a real CRC-32, that of empty content, and so cannot mark a missing one.
  std::optional<std::uint32_t> crc32;
  std::optional<std::string> sha256;
  friend bool operator==(const FolderSnapshotEntry&, const FolderSnapshotEntry&) = default;
};
// An empty crc32 or sha256 is left out of the JSON altogether.
PARAVONIX_RECORD(FolderSnapshotEntry, PV_FIELD(relPath, pj::req), PV_FIELD(isDir, pj::req), PV_FIELD(size, pj::req),
                 PV_FIELD(modifiedMs, pj::req), PV_FIELD(crc32, pj::skip), PV_FIELD(sha256, pj::skip));

struct FolderSnapshot {
  // Has no default, unlike version, so code that builds a snapshot must set it.
  std::string format;
  std::uint32_t version = 1;
  std::string rootLabel;
  std::string createdAt;
  bool includeHashes = false;
  std::vector<FolderSnapshotEntry> entries;
  friend bool operator==(const FolderSnapshot&, const FolderSnapshot&) = default;
};
PARAVONIX_RECORD(FolderSnapshot, PV_FIELD(format, pj::req), PV_FIELD(version, pj::req), PV_FIELD(rootLabel, pj::req),
                 PV_FIELD(createdAt, pj::req), PV_FIELD(includeHashes, pj::req), PV_FIELD(entries, pj::req));

std::expected<std::string, std::string> serialize_folder_snapshot(const FolderSnapshot& s);
// The result owns its strings, so `bytes` need not outlive the call. Failures are plain text
// without an error kind.
std::expected<FolderSnapshot, std::string> parse_folder_snapshot(std::string_view bytes);

// A snapshot file read as a compare side.
core::CoreResult<SideMap> scan_snapshot_side(const std::filesystem::path& path, const FolderCompareOptions& options,
                                             const core::MaskSet* include, const core::MaskSet* exclude);

std::string digest_hex(const Sha256Digest& d);
FolderSnapshotEntry snapshot_entry_from_side(const SideEntry& e, bool includeHashes);

// Scans `root`, hashes on the pool when asked, writes the snapshot atomically; returns the entry count.
core::CoreResult<std::uint64_t> save_folder_snapshot(const std::filesystem::path& root,
                                                     const std::filesystem::path& out, bool includeHashes,
                                                     const FolderCompareOptions& options);

}  // namespace paravonix::fs
