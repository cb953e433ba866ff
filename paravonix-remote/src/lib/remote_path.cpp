#include "paravonix/remote/remote_path.hpp"

#include <vector>

#include "paravonix/core/session_store.hpp"

namespace paravonix::remote {

bool is_remote_path(std::string_view path) {
  return core::trim_unicode_space(path).starts_with(kRemotePrefix);
}

std::string normalize_remote_path(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty() && seg != "." && seg != "..") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    i = j + 1;
  }
  return out;
}

std::string join_remote_path(std::string_view base, std::string_view rel) {
  std::string b = normalize_remote_path(base);
  std::string r = normalize_remote_path(rel);
  if (b.empty()) return r;
  if (r.empty()) return b;
  return b + "/" + r;
}

std::optional<std::pair<std::string, std::string>> split_path_at_last_slash(std::string_view path) {
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path.substr(0, pos)), std::string(path.substr(pos + 1))};
}

std::string remote_entry_path(std::string_view profile_id, std::string_view path) {
  std::string out(kRemotePrefix);
  out += core::trim_unicode_space(profile_id);
  std::string p = normalize_remote_path(path);
  if (!p.empty()) out += "/" + p;
  return out;
}

}  // namespace paravonix::remote
