#pragma once
// File-system primitives of the writing features: delete (to the Trash or for good), copy through a temporary
// sibling, new-name checks, and the refusals that keep roots, home and archive entries safe.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/write_target.hpp"

namespace paravonix::fs {

// A symbolic link, or a folder on another device than its parent (a mount point): never crossed.
bool is_link(const std::filesystem::path& path);
// Read-only = the owner write bit is clear.
bool is_readonly(const std::filesystem::path& path);

core::CoreResult<void> guard_archive_entry_write(const std::filesystem::path& path, std::string_view label);
// True for "/", for the home folder and for any folder that holds the home folder.
bool is_root_or_home(const std::filesystem::path& path);
// The same for a path already resolved (no link on its way), which spares one lookup per component.
bool is_root_or_home_resolved(const std::filesystem::path& target);
core::CoreResult<void> delete_fs_path(const std::filesystem::path& path, bool permanent);
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);
core::CoreResult<void> remove_permanently(const std::filesystem::path& path);
void clear_readonly_recursive(const std::filesystem::path& path);
std::expected<void, std::error_code> set_readonly_attribute(const std::filesystem::path& path, bool readonly);
// What a name is called in a refusal, in both languages ("文件夹名称", "Folder name").
struct NameLabel {
  std::string_view zh, en;
};
core::CoreResult<std::string> validate_new_name(std::string_view name, const NameLabel& label);
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);
bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);
// Component-wise prefix test on paths as given.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// With a root, dst lies under it and every folder on the way is opened beneath that root, never through a link.
core::CoreResult<std::uint64_t> copy_path(const std::filesystem::path& src, const std::filesystem::path& dst,
                                          const std::filesystem::path& root = {});
core::CoreResult<std::uint64_t> copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst,
                                                   std::set<std::filesystem::path>& visited, bool top = true,
                                                   const std::filesystem::path& root = {});
core::CoreResult<std::uint64_t> copy_file_via_temp(const std::filesystem::path& src, const std::filesystem::path& dst,
                                                   const std::filesystem::path& root = {});

// Many plain files copied under one root on the worker pool: each one through a temporary sibling, the temporaries
// made durable together (one file-system sync per batch), then moved over their targets, so every target holds
// its old or its new content after a crash or a kill. A source that is no regular file is refused; a target that
// is a link, or whose folder lies behind one, is refused as copy_file_via_temp does. Results in job order: the
// bytes copied, or the job's error.
struct FileCopyJob {
  std::filesystem::path src;
  std::filesystem::path dst;  // under root
  std::uint64_t size = 0;     // the source's expected size: bounds the bytes one batch holds in temporaries
};
std::vector<core::CoreResult<std::uint64_t>> copy_files_beneath(const std::filesystem::path& root,
                                                                const std::vector<FileCopyJob>& jobs);

// The folder root/rel as a descriptor, reached without following any link or leaving root (openat2 where the
// kernel has it, else one O_NOFOLLOW|O_DIRECTORY step per component); create makes missing folders on the way.
// Returns the descriptor, or -errno.
int open_dir_beneath(const std::filesystem::path& root, const std::filesystem::path& rel, bool create = false);
// Writes root/rel atomically through the descriptor of its folder opened beneath root (missing folders made on the
// way); a link at any step, or at rel's last part, is refused, and so is a target that is no regular file.
core::CoreResult<void> write_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                          std::string_view bytes, const core::WriteTargetRules& rules = {});
class FolderCursor;
// Removes root/rel for good (a folder with all it holds) through the descriptor of its parent opened beneath root
// (by `cursor`, a walker of root, when given: many removals in one tree then cost one step per folder).
core::CoreResult<void> remove_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                      FolderCursor* cursor = nullptr);
// Removes the empty folder root/rel through its parent's descriptor; false when it is missing, not a folder or not
// empty.
core::CoreResult<bool> remove_empty_dir_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                                FolderCursor* cursor = nullptr);
// True when every folder leading to root/rel is a real folder beneath root and rel's last part is not a link.
bool beneath_without_links(const std::filesystem::path& root, const std::filesystem::path& rel);

namespace detail {
// The value the next temporary copy name takes.
std::uint64_t peek_copy_temp_counter();
}

}  // namespace paravonix::fs

namespace paravonix::fs {

inline constexpr std::size_t kMaxPathCompletions = 20;
inline constexpr std::size_t kMaxCompletionMatches = 120;
// Entries of the folder the text points into whose names start with its last part (case ignored): folders first,
// at most 20 display paths. Every problem gives an empty list.
std::vector<std::string> list_path_completions(std::string_view prefix);

}  // namespace paravonix::fs
