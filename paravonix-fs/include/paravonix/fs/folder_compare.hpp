#pragma once
// Two-way folder compare: scanning a side, comparing a pair of files, tree order, rename pairing and
// the compare itself.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/glob_mask.hpp"
#include "paravonix/fs/compare_records.hpp"

namespace paravonix::fs {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One scanned file or folder of a compare side.
struct SideEntry {
  std::string relPath;   // "/"-joined, U+FFFD for bytes that are not UTF-8
  std::string fullPath;  // display form
  std::optional<std::uint32_t> crc32;
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;
  bool isDir = false;
  bool isArchiveEntry = false;
  std::string sourcePath;  // the root folder, archive or snapshot (path bytes)
  std::optional<Sha256Digest> sha256;
  std::optional<bool> binary;
  // The real bytes of the path to open (a name that is not UTF-8 keeps its own bytes here); empty: fullPath.
  std::string readPath;
  // Tar entries listed against a folder: whether the bytes equal that folder's file at the same path, decided
  // while inflating (then no digest is kept); empty when not compared.
  std::optional<bool> peerEqual;
  // Set when the item could not be read (a folder that could not be listed, an entry that could not be opened):
  // its contents are unknown, and nothing is planned on it.
  std::optional<std::string> error;
  // A symbolic link that is not followed: listed as an item that is not a folder, with its target's bytes.
  std::optional<std::string> linkTarget;
  // A FIFO, socket or device: listed with its "Not a regular file" error, never opened.
  bool notRegular = false;
  // Said of the item in its row when the compare has nothing to say (an undo journal left by another folder's patch).
  std::optional<std::string> note;
};

// The record a compare result carries for one side's item.
SideFileMeta side_file_meta(const SideEntry& e);

// The detail of a folder that could not be listed; `shown` is its display path.
std::string unreadable_folder_text(std::string_view shown, std::string_view reason);

// Keyed by the relative path's own bytes (relPath, unless a name is not UTF-8), in byte order.
using SideMap = std::map<std::string, SideEntry>;

inline constexpr std::uint64_t RULES_MAX_FILE_BYTES = 16'777'216;
inline constexpr std::uint64_t SIDE_READ_MAX_BYTES = 134'217'728;
inline constexpr std::uint64_t SIDE_READ_INITIAL_BYTES = 4'194'304;
inline constexpr std::size_t BINARY_SNIFF_BYTES = 8'192;
inline constexpr std::size_t COMPARE_CHUNK_BYTES = 65'536;

// Masks compiled from includeMasks / excludeMasks; absent sets include everything / exclude nothing.
core::CoreResult<SideMap> scan_compare_side(const std::filesystem::path& root, const FolderCompareOptions& options,
                                            const core::MaskSet* include, const core::MaskSet* exclude);

struct FilePairVerdict {
  FolderEntryStatus status = FolderEntryStatus::same;
  std::optional<std::string> detail;
};

enum class BinaryVerdict { binary, text, unknown };

FilePairVerdict compare_file_pair(const SideEntry& left, const SideEntry& right, const FolderCompareOptions& options);
core::CoreResult<bool> files_equal_binary(const SideEntry& left, const SideEntry& right);
core::CoreResult<std::string> read_side_bytes(const SideEntry& e);
core::CoreResult<std::uint32_t> file_crc32(const SideEntry& e);
core::CoreResult<Sha256Digest> file_sha256(const SideEntry& e);
BinaryVerdict is_binary_file(const SideEntry& e);
bool is_text_candidate(const SideEntry& e);
bool side_files_equal(const SideEntry& left, const SideEntry& right, const FolderCompareOptions& options);
// The sniff rule on a prefix (the first 8,192 bytes count).
bool sniff_binary(std::string_view prefix);

// Tree order: depth first, folders before files at each level, names by full lower case, then bytes.
int compare_rel_paths(std::string_view a, bool aIsDir, std::string_view b, bool bIsDir);

// For a result that goes to the window: a JSON text cannot hold a name's own bytes, so an entry whose name is not
// UTF-8 becomes an error (counted as one), and nothing is planned on it.
void refuse_uncarried_names(FolderCompareResult& result);
std::string uncarried_name_text(std::string_view shown);

core::CoreResult<FolderCompareResult> compare_folders(const std::filesystem::path& leftRoot,
                                                      const std::filesystem::path& rightRoot,
                                                      const FolderCompareOptions& options);

// SHA-256 of the first 4,096 bytes and, for larger sizes, the next or last 4,096.
core::CoreResult<Sha256Digest> quick_fingerprint(const std::filesystem::path& path, std::uint64_t size);
std::uint64_t detect_renames(std::vector<FolderEntryNode>& entries, const SideMap& left, const SideMap& right);

struct DuplicateGroup {
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<std::string> paths;
  friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};
PARAVONIX_RECORD(DuplicateGroup, PV_FIELD(sha256, pj::req), PV_FIELD(size, pj::req), PV_FIELD(paths, pj::req));

// Regular files under root with equal contents, hard links to one file counted once.
core::CoreResult<std::vector<DuplicateGroup>> find_duplicate_files(const std::filesystem::path& root);

std::string hex_lower(const Sha256Digest& d);

}  // namespace paravonix::fs
