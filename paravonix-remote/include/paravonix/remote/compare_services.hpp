#pragma once
// What the folder compare uses when a root is a remote path: local and remote listings into the same
// map, the mask sets for them, and whole-file reads of listed entries.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "paravonix/core/glob_mask.hpp"
#include "paravonix/remote/remote_fs.hpp"

namespace paravonix::remote {

struct RemoteTreeEntry {
  std::string fullPath;
  std::optional<std::string> contentHash;  // filled by the compare, never here
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;
  bool isDir = false;
  bool matched = false;  // owned by the compare
  std::string remotePath;
  // A listed name that cannot be used as a path: never read, and `remotePath` stays empty.
  std::optional<std::string> error{};
};

// Relative path ("/"-separated, bytewise order) to entry; at most kRemoteListCap entries.
using RemoteListing = std::map<std::string, RemoteTreeEntry>;

// Local files larger than this are refused by read_compare_file.
inline constexpr std::uint64_t kCompareLocalReadCap = 134'217'728;

// `truncated`, when given, is set when the listing was cut at kRemoteListCap.
std::expected<RemoteListing, std::string> scan_local_tree(const std::filesystem::path& root,
                                                          std::optional<std::uint32_t> max_depth, bool follow_symlinks,
                                                          bool* truncated = nullptr);
std::expected<RemoteListing, std::string> list_remote_tree(std::string_view profile_id, const RemoteFs& client,
                                                           std::string_view folder,
                                                           std::optional<std::uint32_t> max_depth,
                                                           bool* truncated = nullptr);
core::MaskSet build_remote_glob_set(std::span<const std::string> masks);

// One side of a compare: local, or remote with its opened client (none when it could not be opened).
struct CompareSide {
  bool remote = false;
  const RemoteFs* client = nullptr;
};
std::expected<std::string, std::string> read_compare_file(const CompareSide& side, const RemoteTreeEntry& entry);

}  // namespace paravonix::remote
