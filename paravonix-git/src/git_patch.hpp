#pragma once
// The git run behind the patch export, its size cap given so that tests can reach it with a small one.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"

namespace paravonix::git {

core::CoreResult<std::string> run_git_patch(const std::filesystem::path& dir, const std::vector<std::string>& range,
                                            std::size_t cap, const std::vector<std::string>& mode_args = {});

}  // namespace paravonix::git
