#pragma once
// The one place a git process is built, started and read: fixed settings, caps, and the shared queries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/core/text_document.hpp"

namespace paravonix::git {

namespace pj = paravonix::core::json;
using core::CoreError;
using core::CoreResult;
using core::GitRunOutput;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;
using WorkDir = std::optional<std::filesystem::path>;

inline constexpr std::size_t kDiffCap = 134'217'728;
inline constexpr std::size_t kContentCap = 67'108'864;
// For status and diff: a submodule counts as changed when its commit is, and git never looks into its working
// tree, where git runs in it with the submodule's own configuration (its filters, its fsmonitor).
inline constexpr const char* kNoSubmoduleWalk = "--ignore-submodules=dirty";

struct GitCommitInfo {
  std::string hash;
  std::string shortHash;
  std::string author;
  std::string date;
  std::string subject;
  bool operator==(const GitCommitInfo&) const = default;
};
PARAVONIX_RECORD(GitCommitInfo, PV_FIELD(hash, pj::req), PV_FIELD(shortHash, pj::req), PV_FIELD(author, pj::req),
                 PV_FIELD(date, pj::req), PV_FIELD(subject, pj::req));

using core::build_git_command;
using core::git_stderr_text;
using core::map_git_spawn_error;
using core::run_git_capped;
using core::run_git_with_env;
using core::run_git_writing;

CoreResult<GitRunOutput> run_git(const WorkDir& work_dir, const std::vector<std::string>& args);
CoreResult<std::string> run_git_diff(const WorkDir& work_dir, const std::vector<std::string>& mode_args,
                                     const std::vector<std::string>& range_args);
CoreResult<std::string> run_git_numstat(const WorkDir& work_dir, const std::vector<std::string>& range_args);
std::vector<GitCommitInfo> git_log_commits(const WorkDir& work_dir, const EnvPairs& env,
                                           const std::vector<std::string>& args);
std::vector<GitCommitInfo> parse_log_records(std::string_view out);
std::vector<GitCommitInfo> search_log_commits(const WorkDir& work_dir, const std::string& count,
                                              const std::vector<std::string>& search_args,
                                              const std::vector<std::string>& extra_args);
std::vector<GitCommitInfo> list_commits_between(const WorkDir& work_dir, bool wanted, const std::string& left,
                                                const std::string& right);
std::vector<std::string> list_untracked_files(const WorkDir& work_dir);
CoreResult<void> check_git_blob_size(const WorkDir& work_dir, const std::string& object_spec, std::string_view label);
CoreResult<std::string> read_conflict_stage(const WorkDir& work_dir, const std::string& rel_path, int stage);

// Whether `ref` (trimmed, already checked) names something in the repository: WORKING_TREE, INDEX and the empty
// tree always do, HEAD also without commits; otherwise NotFound "Invalid Git ref".
CoreResult<void> check_git_ref_resolves(const std::filesystem::path& root, const std::string& ref);

// A file at WORKING_TREE, INDEX, the empty tree or a revision, as a text document; a file missing there
// reads as an empty document.
CoreResult<core::TextFileDocument> read_git_file_at_ref(const std::string& repo_root, const std::string& git_ref,
                                                        const std::string& rel_path);

}  // namespace paravonix::git
