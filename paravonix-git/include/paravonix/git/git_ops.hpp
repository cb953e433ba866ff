#pragma once
// Repository checks and the Git operations of the compare view: status and staging, revision compares,
// exports, the repository summary, commit search, history, blame and conflict stages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/git/git_runner.hpp"

namespace paravonix::git {

inline constexpr std::string_view kWorkingTree = "WORKING_TREE";
inline constexpr std::string_view kIndex = "INDEX";
inline constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// ---- repository, reference and path checks (every operation runs these before its first git run)
CoreResult<std::string> open_git_repository(const std::filesystem::path& path);
CoreResult<std::string> validate_git_ref(std::string_view ref);
CoreResult<std::string> validate_repo_relative_path(std::string_view rel);
CoreResult<std::string> validate_single_file_path(const std::string& root, std::string_view rel);
CoreResult<std::filesystem::path> resolve_inside_repository(const std::string& root, const std::string& rel);
std::string to_forward_slashes(std::string_view text);
CoreResult<bool> git_has_head(const std::string& root);
bool is_git_pseudo_ref(std::string_view ref);

// ---- status and staging
struct GitStatusEntry {
  std::string path;
  std::optional<std::string> oldPath;
  std::string indexStatus;
  std::string worktreeStatus;
  bool isStaged = false;
  bool hasUnstaged = false;
  bool isUntracked = false;
  bool isConflicted = false;
};
PARAVONIX_RECORD(GitStatusEntry, PV_FIELD(path, pj::req), PV_FIELD(oldPath, pj::opt), PV_FIELD(indexStatus, pj::req),
                 PV_FIELD(worktreeStatus, pj::req), PV_FIELD(isStaged, pj::req), PV_FIELD(hasUnstaged, pj::req),
                 PV_FIELD(isUntracked, pj::req), PV_FIELD(isConflicted, pj::req));

std::vector<GitStatusEntry> parse_porcelain_status(std::string_view out);
CoreResult<std::vector<GitStatusEntry>> get_git_status_entries(const std::filesystem::path& repo);
CoreResult<void> stage_git_file(const std::filesystem::path& repo, std::string_view rel);
CoreResult<void> unstage_git_file(const std::filesystem::path& repo, std::string_view rel);
CoreResult<void> checkout_git_file(const std::filesystem::path& repo, std::string_view source_ref, std::string_view rel);

// ---- revision compare
PARAVONIX_ENUM(GitChangeStatus, added, modified, deleted, renamed, typeChanged);

struct GitChangedFile {
  std::string path;
  std::optional<std::string> oldPath;
  GitChangeStatus status = GitChangeStatus::modified;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  bool isBinary = false;
};
PARAVONIX_RECORD(GitChangedFile, PV_FIELD(path, pj::req), PV_FIELD(oldPath, pj::opt), PV_FIELD(status, pj::req),
                 PV_FIELD(additions, pj::req), PV_FIELD(deletions, pj::req), PV_FIELD(isBinary, pj::req));

struct GitCompareStats {
  std::uint64_t totalFiles = 0, added = 0, modified = 0, deleted = 0, renamed = 0, typeChanged = 0;
  std::uint64_t totalAdditions = 0, totalDeletions = 0;
};
PARAVONIX_RECORD(GitCompareStats, PV_FIELD(totalFiles, pj::req), PV_FIELD(added, pj::req), PV_FIELD(modified, pj::req),
                 PV_FIELD(deleted, pj::req), PV_FIELD(renamed, pj::req), PV_FIELD(typeChanged, pj::req),
                 PV_FIELD(totalAdditions, pj::req), PV_FIELD(totalDeletions, pj::req));

struct GitCompareResult {
  std::string repoRoot;
  std::string leftRef;
  std::string rightRef;
  std::vector<GitChangedFile> files;
  std::vector<GitCommitInfo> commits;
  GitCompareStats stats;
  std::optional<std::string> mergeBase;
  std::optional<std::string> requestedLeftRef;
};
PARAVONIX_RECORD(GitCompareResult, PV_FIELD(repoRoot, pj::req), PV_FIELD(leftRef, pj::req), PV_FIELD(rightRef, pj::req),
                 PV_FIELD(files, pj::req), PV_FIELD(commits, pj::req), PV_FIELD(stats, pj::req),
                 PV_FIELD(mergeBase, pj::opt), PV_FIELD(requestedLeftRef, pj::opt));

std::optional<std::vector<std::string>> git_diff_range_args(const std::string& left, const std::string& right);
struct NameStatusEntry {
  std::string path;
  std::optional<std::string> oldPath;
  GitChangeStatus status;
};
std::vector<NameStatusEntry> parse_name_status(std::string_view out);
struct NumstatCounts {
  std::uint64_t additions = 0, deletions = 0;
  bool binary = false;
};
std::vector<std::pair<std::string, NumstatCounts>> parse_numstat(std::string_view out);
// One record of `--raw -z`: the modes, the (abbreviated) blob ids and the status letter with its score.
struct GitRawRecord {
  std::string old_mode, new_mode, old_blob, new_blob, status;
};
// The records of `-p --raw -z` in front of its patch, rewritten as `--name-status -z` text; `patch_at` is where
// the patch begins after the NUL that parts the two. nullopt when the text does not read that way.
std::optional<std::string> split_raw_records(std::string_view out, std::vector<GitRawRecord>& records,
                                             std::size_t& patch_at);
// The added and deleted lines and the binary mark of each "diff --git" section of a patch, in order; nullopt
// for text that is not such a patch (a conflict notice, a hunk cut short).
std::optional<std::vector<NumstatCounts>> count_patch_sections(std::string_view patch);

CoreResult<GitCompareResult> compare_git_refs(const std::filesystem::path& repo, std::string_view left,
                                              std::string_view right);
CoreResult<std::string> find_three_dot_merge_base(const std::string& root, const std::string& left,
                                                  const std::string& right);
CoreResult<std::string> find_git_merge_base(const std::filesystem::path& repo, std::string_view left,
                                            std::string_view right);
CoreResult<GitCompareResult> compare_git_refs_three_dot(const std::filesystem::path& repo, std::string_view left,
                                                        std::string_view right);
CoreResult<GitCompareResult> compare_git_commit(const std::filesystem::path& repo, std::string_view commit);

// ---- exports
// The patch as text to show (bytes that are no UTF-8 become U+FFFD).
CoreResult<std::string> export_git_diff_patch(const std::filesystem::path& repo, std::string_view left,
                                              std::string_view right);
// git's exact bytes, for a patch that ends in a file.
CoreResult<std::string> export_git_diff_patch_bytes(const std::filesystem::path& repo, std::string_view left,
                                                    std::string_view right);
// The compare and its patch (git's exact bytes, as export_git_diff_patch_bytes gives them) from a single diff
// run of git.
struct GitCompareWithPatch {
  GitCompareResult compare;
  std::string patch;
};
CoreResult<GitCompareWithPatch> compare_git_refs_with_patch(const std::filesystem::path& repo, std::string_view left,
                                                            std::string_view right, bool three_dot);
std::string escape_html_text(std::string_view text);
std::string render_git_diff_html(const std::string& repo_path, const GitCompareResult& result, std::string_view locale);
// Git's C-style quoting of a name when it holds a quote, a backslash or a control character.
std::string git_quote_path(std::string_view name);

// ---- repository summary
struct GitStashInfo {
  std::string reference;
  std::string branch;
  std::string subject;
  std::string date;
};
PARAVONIX_RECORD(GitStashInfo, PV_FIELD(reference, pj::req), PV_FIELD(branch, pj::req), PV_FIELD(subject, pj::req),
                 PV_FIELD(date, pj::req));

struct GitRepoInfo {
  std::string repoRoot;
  std::string currentBranch;
  std::string headShortSha;
  bool isDirty = false;
  std::vector<std::string> localBranches;
  std::vector<std::string> remoteBranches;
  std::vector<std::string> tags;
  std::vector<GitCommitInfo> commits;
  std::vector<GitStashInfo> stashes;
  std::vector<std::string> conflictFiles;
};
PARAVONIX_RECORD(GitRepoInfo, PV_FIELD(repoRoot, pj::req), PV_FIELD(currentBranch, pj::req),
                 PV_FIELD(headShortSha, pj::req), PV_FIELD(isDirty, pj::req), PV_FIELD(localBranches, pj::req),
                 PV_FIELD(remoteBranches, pj::req), PV_FIELD(tags, pj::req), PV_FIELD(commits, pj::req),
                 PV_FIELD(stashes, pj::req), PV_FIELD(conflictFiles, pj::req));

std::pair<std::vector<std::string>, std::vector<std::string>> parse_branch_lines(std::string_view out);
std::vector<GitStashInfo> parse_stash_lines(std::string_view out);
CoreResult<GitRepoInfo> inspect_git_repo(const std::filesystem::path& path);

// ---- commit search and history
CoreResult<std::vector<GitCommitInfo>> search_git_commits(const std::filesystem::path& repo, std::string_view query,
                                                          bool all_refs, std::uint64_t max_count);
CoreResult<std::vector<GitCommitInfo>> get_git_file_history(const std::filesystem::path& repo, std::string_view rel,
                                                            std::uint64_t max_count);

// ---- blame
struct GitBlameLine {
  std::uint64_t lineNo = 0;
  std::string hash;
  std::string shortHash;
  std::string author;
  std::string date;
  std::string summary;
};
PARAVONIX_RECORD(GitBlameLine, PV_FIELD(lineNo, pj::req), PV_FIELD(hash, pj::req), PV_FIELD(shortHash, pj::req),
                 PV_FIELD(author, pj::req), PV_FIELD(date, pj::req), PV_FIELD(summary, pj::req));

std::vector<GitBlameLine> parse_blame_porcelain(std::string_view out);
std::string blame_date_text(std::int64_t t, std::string_view zone);
CoreResult<std::vector<GitBlameLine>> get_git_file_blame(const std::filesystem::path& repo, std::string_view ref,
                                                         std::string_view rel);

// ---- conflict stages
struct GitConflictStages {
  std::string relPath;
  std::string workingPath;
  std::string baseContent;
  std::string oursContent;
  std::string theirsContent;
};
PARAVONIX_RECORD(GitConflictStages, PV_FIELD(relPath, pj::req), PV_FIELD(workingPath, pj::req),
                 PV_FIELD(baseContent, pj::req), PV_FIELD(oursContent, pj::req), PV_FIELD(theirsContent, pj::req));

CoreResult<GitConflictStages> read_git_conflict_stages(const std::filesystem::path& repo, std::string_view rel);

}  // namespace paravonix::git
