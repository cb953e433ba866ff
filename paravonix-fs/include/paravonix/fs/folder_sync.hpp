#pragma once
// Folder synchronisation: a plan by preset from a two-way compare, its execution between the two roots, and the
// relative-path checks and deferred deletions every plan execution shares.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"
#include "paravonix/fs/compare_records.hpp"

namespace paravonix::fs {

PARAVONIX_ENUM(SyncPreset, updateLeftToRight, updateRightToLeft, mirrorLeftToRight, mirrorRightToLeft, twoWayUpdate);
PARAVONIX_ENUM(SyncAction, copyLeftToRight, copyRightToLeft, deleteLeft, deleteRight, conflict, skip);

struct SyncActionItem {
  std::string relPath;
  bool isDir = false;
  SyncAction action = SyncAction::skip;
  bool enabled = true;
  std::uint64_t size = 0;
  std::string reason;
  // In memory only (an item from the window has none): the path's own bytes when a name is not UTF-8.
  std::string relBytes;
  // Set (true) only on the skip of an entry that could not be read: a run that skips it has not synced the trees.
  std::optional<bool> unreadable = std::nullopt;
  friend bool operator==(const SyncActionItem&, const SyncActionItem&) = default;
};
PARAVONIX_RECORD(SyncActionItem, PV_FIELD(relPath, pj::req), PV_FIELD(isDir, pj::req), PV_FIELD(action, pj::req),
                 PV_FIELD(enabled, pj::req), PV_FIELD(size, pj::req), PV_FIELD(reason, pj::req),
                 PV_FIELD(unreadable, pj::skip));

struct SyncPlan {
  SyncPreset preset = SyncPreset::updateLeftToRight;
  std::string leftRoot;
  std::string rightRoot;
  std::vector<SyncActionItem> items;
  std::uint64_t copyToRightCount = 0;
  std::uint64_t copyToLeftCount = 0;
  std::uint64_t deleteLeftCount = 0;
  std::uint64_t deleteRightCount = 0;
  std::uint64_t conflictCount = 0;
  std::uint64_t totalTransferBytes = 0;
};
PARAVONIX_RECORD(SyncPlan, PV_FIELD(preset, pj::req), PV_FIELD(leftRoot, pj::req), PV_FIELD(rightRoot, pj::req),
                 PV_FIELD(items, pj::req), PV_FIELD(copyToRightCount, pj::req), PV_FIELD(copyToLeftCount, pj::req),
                 PV_FIELD(deleteLeftCount, pj::req), PV_FIELD(deleteRightCount, pj::req),
                 PV_FIELD(conflictCount, pj::req), PV_FIELD(totalTransferBytes, pj::req));

struct SyncExecutionReport {
  std::uint64_t copiedFiles = 0;
  std::uint64_t deletedItems = 0;
  std::uint64_t skippedItems = 0;
  std::uint64_t bytesTransferred = 0;
  std::vector<std::string> errors;
};
PARAVONIX_RECORD(SyncExecutionReport, PV_FIELD(copiedFiles, pj::req), PV_FIELD(deletedItems, pj::req),
                 PV_FIELD(skippedItems, pj::req), PV_FIELD(bytesTransferred, pj::req), PV_FIELD(errors, pj::req));

SyncPlan plan_folder_sync(const FolderCompareResult& compare, SyncPreset preset);

// "\" is a name character: ".." and drive prefixes are refused through either separator, but only "/" splits.
core::CoreResult<std::string> validate_relative_path(std::string_view rel);
core::CoreResult<std::filesystem::path> resolve_under_root(const std::filesystem::path& root, std::string_view cleaned);

struct DeferredDeletion {
  std::string relPath;
  std::filesystem::path fullPath;
  // When set, fullPath lies under it and the removal goes beneath it, never through a link swapped in.
  std::filesystem::path root = {};
};
struct DeletionOutcome {
  std::uint64_t deleted = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
};
// Each item goes to the Trash from the folder opened beneath its root without links, never by its path again.
DeletionOutcome delete_sync_files(const std::vector<DeferredDeletion>& entries, bool permanent);
void sort_dirs_deepest_first(std::vector<DeferredDeletion>& entries);
// Each folder of `dirs` whose content, at every level, is all in `files` and `dirs` goes to the Trash as one entry,
// checked first to hold nothing else and to be the folder it read, beneath its root without links; its entries leave
// both lists. Returns the items moved so (each folder with all it held). The rest stays for the item moves.
std::uint64_t trash_whole_folders(std::vector<DeferredDeletion>& files, std::vector<DeferredDeletion>& dirs);
namespace test_hooks {
// Called with each item (or folder going whole) right before it goes to the Trash; unset except in tests that
// change the tree then.
inline std::function<void(const std::filesystem::path&)> before_trash_move;
}  // namespace test_hooks
class FolderCursor;
// `cursor`, a walker of root, makes many removals in one tree cost one step per folder.
core::CoreResult<bool> delete_empty_dir(const std::filesystem::path& dir, bool permanent,
                                        const std::filesystem::path& root = {}, FolderCursor* cursor = nullptr);
// A root that is an existing regular file with an archive name.
bool is_read_only_archive_root(const std::filesystem::path& root);
// Refuses two folders that are one, or of which one lies inside the other (links and mounts seen through).
core::CoreResult<void> check_sync_roots(const std::filesystem::path& leftRoot, const std::filesystem::path& rightRoot);

core::CoreResult<SyncExecutionReport> execute_folder_sync(const std::filesystem::path& leftRoot,
                                                          const std::filesystem::path& rightRoot,
                                                          const std::vector<SyncActionItem>& items, bool permanent);

}  // namespace paravonix::fs
