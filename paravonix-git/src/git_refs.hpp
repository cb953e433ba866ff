#pragma once
// What a compare and its exports share: the repository and the two refs checked before any git run, and the
// compare of checked refs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::git {

struct CheckedRefs {
  std::string root, left, right;
};

inline core::CoreResult<CheckedRefs> check_inputs(const std::filesystem::path& repo, std::string_view left,
                                                  std::string_view right) {
  auto root = open_git_repository(repo);
  if (!root) return std::unexpected(root.error());
  auto l = validate_git_ref(left);
  if (!l) return std::unexpected(l.error());
  auto r = validate_git_ref(right);
  if (!r) return std::unexpected(r.error());
  return CheckedRefs{*root, *l, *r};
}

// With `patch_out`, one git run gives the list and the patch, and the counts come from that patch where it
// shows them all; the working tree, type changes, conflicts and submodules still take a `--numstat` run.
core::CoreResult<GitCompareResult> compare_checked(const std::string& root, const std::string& left,
                                                   const std::string& right, std::string* patch_out = nullptr,
                                                   std::vector<std::string>* untracked_out = nullptr);

}  // namespace paravonix::git
