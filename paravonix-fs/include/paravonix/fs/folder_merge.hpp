#pragma once
// Three-way folder merge: the classification of base, left and right trees path by path into a plan.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"
#include "paravonix/fs/compare_records.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

PARAVONIX_ENUM(FolderMergeStatus, unchanged, changedLeft, changedRight, changedBothSame, conflict, addedLeft, addedRight,
               addedBothSame, deletedLeft, deletedRight, deletedBoth);
// "delete" is a keyword: the enumerator carries a trailing "_", its JSON name does not.
enum class FolderMergeAction { takeLeft, takeRight, takeBase, delete_, mergeText, unresolved, skip };
[[maybe_unused]] inline const core::json::detail::EnumNames& paravonix_enum_names(const FolderMergeAction*) {
  static const core::json::detail::EnumNames n("takeLeft, takeRight, takeBase, delete, mergeText, unresolved, skip");
  return n;
}

struct FolderMergeEntry {
  std::string relPath;
  std::string name;
  std::string parentRel;
  std::uint64_t depth = 0;
  bool isDir = false;
  FolderMergeStatus status = FolderMergeStatus::unchanged;
  FolderMergeAction action = FolderMergeAction::takeBase;
  std::optional<SideFileMeta> left;
  std::optional<SideFileMeta> base;
  std::optional<SideFileMeta> right;
  bool isText = false;
  std::optional<bool> autoMergeable;
  std::optional<std::string> detail;
  // In memory only (a plan from the window has none): the path's own bytes when a name is not UTF-8.
  std::string relBytes;
  // A side could not be read here or in a folder above, so no policy may choose for the entry; written only when
  // true, so that the window counts what was left unread by this fact rather than by the detail's wording.
  std::optional<bool> unreadable;
  friend bool operator==(const FolderMergeEntry&, const FolderMergeEntry&) = default;
};
PARAVONIX_RECORD(FolderMergeEntry, PV_FIELD(relPath, pj::req), PV_FIELD(name, pj::req), PV_FIELD(parentRel, pj::req),
                 PV_FIELD(depth, pj::req | pj::usize), PV_FIELD(isDir, pj::req), PV_FIELD(status, pj::req),
                 PV_FIELD(action, pj::req), PV_FIELD(left, pj::opt), PV_FIELD(base, pj::opt), PV_FIELD(right, pj::opt),
                 PV_FIELD(isText, pj::req), PV_FIELD(autoMergeable, pj::opt), PV_FIELD(detail, pj::opt),
                 PV_FIELD(unreadable, pj::skip));

struct FolderMergeStats {
  std::uint64_t totalFiles = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t changedLeft = 0;
  std::uint64_t changedRight = 0;
  std::uint64_t changedBothSame = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t addedLeft = 0;
  std::uint64_t addedRight = 0;
  std::uint64_t addedBothSame = 0;
  std::uint64_t deletedLeft = 0;
  std::uint64_t deletedRight = 0;
  std::uint64_t deletedBoth = 0;
  std::uint64_t autoMergeableConflicts = 0;
  std::uint64_t elapsedMs = 0;
  friend bool operator==(const FolderMergeStats&, const FolderMergeStats&) = default;
};
PARAVONIX_RECORD(FolderMergeStats, PV_FIELD(totalFiles, pj::def | pj::usize), PV_FIELD(unchanged, pj::def | pj::usize),
                 PV_FIELD(changedLeft, pj::def | pj::usize), PV_FIELD(changedRight, pj::def | pj::usize),
                 PV_FIELD(changedBothSame, pj::def | pj::usize), PV_FIELD(conflicts, pj::def | pj::usize),
                 PV_FIELD(addedLeft, pj::def | pj::usize), PV_FIELD(addedRight, pj::def | pj::usize),
                 PV_FIELD(addedBothSame, pj::def | pj::usize), PV_FIELD(deletedLeft, pj::def | pj::usize),
                 PV_FIELD(deletedRight, pj::def | pj::usize), PV_FIELD(deletedBoth, pj::def | pj::usize),
                 PV_FIELD(autoMergeableConflicts, pj::def | pj::usize), PV_FIELD(elapsedMs, pj::def));

struct FolderMergePlan {
  std::string leftRoot;
  std::string baseRoot;
  std::string rightRoot;
  std::vector<FolderMergeEntry> entries;
  FolderMergeStats stats;
  bool permanentDelete = false;
  friend bool operator==(const FolderMergePlan&, const FolderMergePlan&) = default;
};
PARAVONIX_RECORD(FolderMergePlan, PV_FIELD(leftRoot, pj::req), PV_FIELD(baseRoot, pj::req), PV_FIELD(rightRoot, pj::req),
                 PV_FIELD(entries, pj::req), PV_FIELD(stats, pj::req), PV_FIELD(permanentDelete, pj::def));

FolderMergeEntry classify_three_way_entry(const std::string& relPath, const SideEntry* left, const SideEntry* base,
                                          const SideEntry* right, const FolderCompareOptions& options);
// For a plan that goes to the window: a JSON text cannot hold a name's own bytes, so such entries are left out.
void refuse_uncarried_names(FolderMergePlan& plan);
core::CoreResult<FolderMergePlan> compare_folders_three_way(const std::filesystem::path& leftRoot,
                                                            const std::filesystem::path& baseRoot,
                                                            const std::filesystem::path& rightRoot,
                                                            const FolderCompareOptions& options);

}  // namespace paravonix::fs

namespace paravonix::fs {

struct FolderMergeConflict {
  std::string relPath;
  std::string reason;
  std::optional<std::string> leftPath;
  std::optional<std::string> basePath;
  std::optional<std::string> rightPath;
  std::string outputPath;
  bool isText = false;
  // In memory only: the entry's own bytes when a name is not UTF-8 (relPath then shows U+FFFD).
  std::string relBytes{};
  friend bool operator==(const FolderMergeConflict&, const FolderMergeConflict&) = default;
};
PARAVONIX_RECORD(FolderMergeConflict, PV_FIELD(relPath, pj::req), PV_FIELD(reason, pj::req), PV_FIELD(leftPath, pj::opt),
                 PV_FIELD(basePath, pj::opt), PV_FIELD(rightPath, pj::opt), PV_FIELD(outputPath, pj::req),
                 PV_FIELD(isText, pj::req));

struct FolderMergeReport {
  std::string outputRoot;
  std::uint64_t writtenFiles = 0;
  std::uint64_t autoMergedFiles = 0;
  std::uint64_t deletedItems = 0;
  std::uint64_t createdDirs = 0;
  std::uint64_t skippedItems = 0;
  std::uint64_t bytesWritten = 0;
  std::vector<FolderMergeConflict> conflicts;
  std::vector<std::string> errors;
};
PARAVONIX_RECORD(FolderMergeReport, PV_FIELD(outputRoot, pj::req), PV_FIELD(writtenFiles, pj::req),
                 PV_FIELD(autoMergedFiles, pj::req), PV_FIELD(deletedItems, pj::req), PV_FIELD(createdDirs, pj::req),
                 PV_FIELD(skippedItems, pj::req), PV_FIELD(bytesWritten, pj::req), PV_FIELD(conflicts, pj::req),
                 PV_FIELD(errors, pj::req));

inline constexpr std::uint64_t kMergeReadMaxBytes = 16'777'216;

core::CoreResult<std::string> read_merge_source(const std::filesystem::path& path);
// The index of the first input that lies strictly below the output folder (both where links lead, compared as
// canonical paths): writing or deleting there would change that input. An output that does not exist yet holds
// nothing; the output being an input itself is an in-place merge, not a hold.
std::optional<std::size_t> merge_output_holding_input(const std::filesystem::path& outputDir,
                                                      std::span<const std::filesystem::path> inputs);
// The index of the first input folder that the output lies strictly below (its part that does not exist yet
// counted as below its nearest existing folder): each run would nest one level deeper.
std::optional<std::size_t> merge_output_inside_input(const std::filesystem::path& outputDir,
                                                     std::span<const std::filesystem::path> inputs);
core::CoreResult<FolderMergeReport> execute_folder_merge(const FolderMergePlan& plan, const std::filesystem::path& outputDir,
                                                         bool permanent);

}  // namespace paravonix::fs
