/*
 * Suggests paths for text that is being typed. The text is split into a folder and the start of a
 * name, the folder is read once, and names that match regardless of case are gathered as folders
 * and others, each group sorted, folders first. Text that cannot be split, or a folder that cannot
 * be opened, gives an empty list rather than an error.
 */
#include <sys/stat.h>

#include <algorithm>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/fs/path_ops.hpp"

namespace paravonix::fs {

namespace stdfs = std::filesystem;

namespace {

std::string lower(std::string_view s) { return core::unicode_lower(s, nullptr); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return s;
}

void sort_by_lower(std::vector<std::string>& v) {
  std::stable_sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
}

}  // namespace

std::vector<std::string> list_path_completions(std::string_view prefix) {
  std::string text(trim(prefix));
  if (text.empty()) return {};
  std::string_view t = text;
  if (t.starts_with("remote://") || t.starts_with("git:") || t.starts_with("archive:")) return {};
  if (t == "~" || t.starts_with("~/") || t.starts_with("~\\")) {
    if (auto home = core::home_dir()) {
      // t views text, so it must not be read after this assignment.
      text = t == "~" ? core::display_path(*home) : core::display_path(*home / std::string(t.substr(2)));
    }
  }
  stdfs::path folder;
  std::string typed;
  struct stat st {};
  // "/usr/" lists that folder with nothing typed; "/usr/lo" lists /usr for names starting with
  // "lo".
  if (text.ends_with('/') && ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = text;
  } else {
    const stdfs::path p(text);
    if (!p.has_parent_path() || p.parent_path().empty() || p.parent_path() == p) return {};
    folder = p.parent_path();
    typed = p.filename().string();
  }
  const std::string typed_lower = lower(typed);
  std::vector<std::string> dirs, others;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!typed_lower.empty() && !lower(name).starts_with(typed_lower)) continue;
    if (name.starts_with('.') && !typed_lower.starts_with('.')) continue;
    const stdfs::path full = folder / name;
    struct stat es {};
    // lstat does not follow links, so a link to a folder goes among the others.
    const bool real_dir = ::lstat(full.c_str(), &es) == 0 && S_ISDIR(es.st_mode) && !is_link(full);
    (real_dir ? dirs : others).push_back(core::display_path(full.lexically_normal()));
    // This stops before sorting, so in a huge folder the result comes from the first matches read,
    // not the first by name.
    if (dirs.size() + others.size() >= kMaxCompletionMatches) break;
  }
  sort_by_lower(dirs);
  sort_by_lower(others);
  dirs.insert(dirs.end(), others.begin(), others.end());
  // The others stand last, so the cut drops them before any folder.
  if (dirs.size() > kMaxPathCompletions) dirs.resize(kMaxPathCompletions);
  return dirs;
}

}  // namespace paravonix::fs
