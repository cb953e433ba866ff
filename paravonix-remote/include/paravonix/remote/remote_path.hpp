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
// "remote://id/path", or "remote://id" for the profile's base folder. `path` is the server's bytes. A path that is
// not UTF-8, or that ends in white space (which a reader trims), cannot travel as text as it stands: it is written
// "remote://id%/" and the path with "%" as "%25" and each byte outside UTF-8 or of that white space as "%" and two
// upper-case hex digits, so the text names exactly those bytes. Profile ids never hold "%", and any other path
// keeps its plain form, so no plain text changes meaning.
std::string remote_entry_path(std::string_view profile_id, std::string_view path);

// A remote path text split into its profile id (trimmed) and the server path (bytes, normalised). None when the
// text is no remote path: no prefix, an empty id or one holding "%", a NUL in the path, or in the "%" form an escape that is not "%"
// and two hex digits or one that gives a NUL byte.
struct RemotePathParts {
  std::string id;
  std::string path;
};
std::optional<RemotePathParts> parse_remote_path(std::string_view text);

}  // namespace paravonix::remote
