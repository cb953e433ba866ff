#pragma once
// Remote paths: "remote://" + profile id + "/" + a path relative to the profile's base folder.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace paravonix::remote {

inline constexpr std::string_view kRemotePrefix = "remote://";

// True when the text, trimmed of Unicode white space, begins with "remote://" (case-sensitive).
bool is_remote_path(std::string_view path);
// "\" becomes "/"; empty, "." and ".." segments are dropped (".." is never resolved); never begins or ends
// with "/".
std::string normalize_remote_path(std::string_view path);
std::string join_remote_path(std::string_view base, std::string_view rel);
// (parent, name) split at the last "/"; none without a "/".
std::optional<std::pair<std::string, std::string>> split_path_at_last_slash(std::string_view path);
// "remote://id/path", or "remote://id" for the profile's base folder.
std::string remote_entry_path(std::string_view profile_id, std::string_view path);

}  // namespace paravonix::remote
