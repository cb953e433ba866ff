#pragma once
// The records of a two-way folder compare: its options, the compared tree and its counts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/json.hpp"
#include "paravonix/diff/text_diff.hpp"

namespace paravonix::fs {

namespace pj = core::json;

PARAVONIX_ENUM(CompareCriteria, timestampSize, binary, crc32, sha256, rulesBased);
PARAVONIX_ENUM(FolderEntryStatus, same, diff, leftNewer, rightNewer, leftOrphan, rightOrphan, renamed, error);

// Member defaults are the values a missing field takes; default_folder_compare_options() is the
// record used when no options came at all (it adds the three exclude masks).
struct FolderCompareOptions {
  CompareCriteria criteria = CompareCriteria::binary;
  std::int64_t timestampToleranceSecs = 2;
  std::vector<std::string> includeMasks;
  std::vector<std::string> excludeMasks;
  bool ignoreEmptyDirs = false;
  bool followSymlinks = false;
  std::optional<std::uint64_t> maxDepth;
  diff::TextDiffOptions textRules;
  bool detectRenames = false;
  // In memory only: the scan of a sync that copies, which rolls interrupted byte patches back first.
  bool settleJournals = false;
};
PARAVONIX_RECORD(FolderCompareOptions, PV_FIELD(criteria, pj::def), PV_FIELD(timestampToleranceSecs, pj::def),
                 PV_FIELD(includeMasks, pj::def), PV_FIELD(excludeMasks, pj::def),
                 PV_FIELD(ignoreEmptyDirs, pj::def), PV_FIELD(followSymlinks, pj::def),
                 PV_FIELD(maxDepth, pj::def | pj::usize), PV_FIELD(textRules, pj::def),
                 PV_FIELD(detectRenames, pj::def));

struct SideFileMeta {
  std::string fullPath;
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;
  bool isDir = false;
  bool isArchiveEntry = false;
  std::optional<std::uint32_t> crc32;
  // Set only on a symbolic link that was not followed: its target text (display form). Not written when absent.
  std::optional<std::string> linkTarget;
  // In memory only: the path's own bytes when they differ from fullPath (a name that is not UTF-8).
  std::string readPath;
  friend bool operator==(const SideFileMeta&, const SideFileMeta&) = default;
};
// The path to open for a side's item.
inline const std::string& side_read_path(const SideFileMeta& m) { return m.readPath.empty() ? m.fullPath : m.readPath; }
PARAVONIX_RECORD(SideFileMeta, PV_FIELD(fullPath, pj::req), PV_FIELD(size, pj::req), PV_FIELD(modifiedMs, pj::req),
                 PV_FIELD(isDir, pj::req), PV_FIELD(isArchiveEntry, pj::req), PV_FIELD(crc32, pj::opt),
                 PV_FIELD(linkTarget, pj::skip));

struct FolderEntryNode {
  std::string relPath;
  std::string name;
  std::string parentRel;
  std::uint64_t depth = 0;
  bool isDir = false;
  bool isArchive = false;
  FolderEntryStatus status = FolderEntryStatus::same;
  std::optional<SideFileMeta> left;
  std::optional<SideFileMeta> right;
  std::optional<std::string> detail;
  std::optional<std::string> pairedRelPath;
  bool contentDiff = false;
  std::uint64_t diffChildCount = 0;
  // In memory only: the relative path's own bytes when a name in it is not UTF-8 (relPath then shows U+FFFD).
  std::string relBytes;
  friend bool operator==(const FolderEntryNode&, const FolderEntryNode&) = default;
};
// The path to act on: the real bytes where they differ from the display form.
inline const std::string& entry_path_bytes(const FolderEntryNode& n) { return n.relBytes.empty() ? n.relPath : n.relBytes; }
PARAVONIX_RECORD(FolderEntryNode, PV_FIELD(relPath, pj::req), PV_FIELD(name, pj::req), PV_FIELD(parentRel, pj::req),
                 PV_FIELD(depth, pj::req | pj::usize), PV_FIELD(isDir, pj::req), PV_FIELD(isArchive, pj::req),
                 PV_FIELD(status, pj::req), PV_FIELD(left, pj::opt), PV_FIELD(right, pj::opt),
                 PV_FIELD(detail, pj::opt), PV_FIELD(pairedRelPath, pj::skip), PV_FIELD(contentDiff, pj::def),
                 PV_FIELD(diffChildCount, pj::def | pj::usize));

struct FolderCompareStats {
  std::uint64_t totalItems = 0;
  std::uint64_t sameFiles = 0;
  std::uint64_t diffFiles = 0;
  std::uint64_t contentDiffFiles = 0;
  std::uint64_t leftNewerFiles = 0;
  std::uint64_t rightNewerFiles = 0;
  std::uint64_t leftOrphanFiles = 0;
  std::uint64_t rightOrphanFiles = 0;
  std::uint64_t renamedFiles = 0;
  std::uint64_t totalLeftBytes = 0;
  std::uint64_t totalRightBytes = 0;
  std::uint64_t elapsedMs = 0;
  friend bool operator==(const FolderCompareStats&, const FolderCompareStats&) = default;
};
PARAVONIX_RECORD(FolderCompareStats, PV_FIELD(totalItems, pj::def | pj::usize), PV_FIELD(sameFiles, pj::def | pj::usize),
                 PV_FIELD(diffFiles, pj::def | pj::usize), PV_FIELD(contentDiffFiles, pj::def | pj::usize),
                 PV_FIELD(leftNewerFiles, pj::def | pj::usize), PV_FIELD(rightNewerFiles, pj::def | pj::usize),
                 PV_FIELD(leftOrphanFiles, pj::def | pj::usize), PV_FIELD(rightOrphanFiles, pj::def | pj::usize),
                 PV_FIELD(renamedFiles, pj::def | pj::usize), PV_FIELD(totalLeftBytes, pj::def),
                 PV_FIELD(totalRightBytes, pj::def), PV_FIELD(elapsedMs, pj::def));

struct FolderCompareResult {
  std::string leftRoot;
  std::string rightRoot;
  bool leftIsArchive = false;
  bool rightIsArchive = false;
  std::vector<FolderEntryNode> entries;
  FolderCompareStats stats;
  // Set (true) only when a side's listing was cut at its item limit.
  std::optional<bool> truncated;
  friend bool operator==(const FolderCompareResult&, const FolderCompareResult&) = default;
};
PARAVONIX_RECORD(FolderCompareResult, PV_FIELD(leftRoot, pj::req), PV_FIELD(rightRoot, pj::req),
                 PV_FIELD(leftIsArchive, pj::req), PV_FIELD(rightIsArchive, pj::req), PV_FIELD(entries, pj::req),
                 PV_FIELD(stats, pj::req), PV_FIELD(truncated, pj::skip));

FolderCompareOptions default_folder_compare_options();
FolderCompareOptions options_or_default(std::optional<FolderCompareOptions> options);

// Readers and writers of the command channel and the report exporters. "Absent" is std::nullopt.
std::expected<std::optional<FolderCompareOptions>, std::string> folder_compare_options_deserialize(const pj::Value* v);
std::string folder_compare_result_serialize(const FolderCompareResult& r);
std::expected<FolderCompareResult, std::string> folder_compare_result_deserialize(const pj::Value& v);
void side_file_meta_serialize(pj::Writer& w, const std::optional<SideFileMeta>& m);
std::expected<std::optional<SideFileMeta>, std::string> side_file_meta_deserialize(const pj::Value& v);

}  // namespace paravonix::fs
