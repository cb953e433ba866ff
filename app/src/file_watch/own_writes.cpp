/*
 * Remembers which paths the application wrote itself, so that the file watcher can tell its own
 * changes from outside ones. Each write is stored with its time under the normalized path and,
 * where it resolves, under the canonical path; single paths and whole folder prefixes live in
 * separate maps. Lookups accept an entry for 2.5 seconds, and recording a new write removes
 * entries of ten seconds or more.
 */
#include "paravonix/app/own_writes.hpp"

#include <system_error>

namespace paravonix::app {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A record time later than `now` gives age zero instead of a negative one, so such an entry counts
// as fresh.
nanoseconds age_of(OwnWriteInstant recorded, OwnWriteInstant now) {
  return recorded > now ? nanoseconds(0) : std::chrono::duration_cast<nanoseconds>(now - recorded);
}

// Resolves symbolic links, which works only while the path exists; otherwise there is no second
// key.
std::optional<std::string> canonical_key_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return normalize_watch_path(resolved);
}

void record(const OwnWritesHandle& handle, const std::filesystem::path& path, bool prefix, OwnWriteInstant now) {
  if (!handle) return;
  std::string key = normalize_watch_path(path);
  // Resolved before the lock is taken, so file system access does not hold up other users of the
  // registry.
  auto canonical = canonical_key_of(path);
  auto guard = handle->lock();
  if (!guard) return;
  OwnWriteRegistry& registry = **guard;
  prune_own_writes(registry, now);
  auto& map = prefix ? registry.prefixes : registry.exact;
  // Writing the same path again replaces the time and so starts its window anew.
  map[std::move(key)] = now;
  if (canonical) map[std::move(*canonical)] = now;
}

}  // namespace

std::shared_ptr<FileWatchState> make_file_watch_state() { return std::make_shared<FileWatchState>(); }

// Removes trailing slashes but keeps the root: "/a/b//" becomes "/a/b" and "/" stays. Keys have to
// go through here to compare equal.
std::string normalize_watch_path(const std::filesystem::path& path) {
  std::string text = path.native();
  if (text.size() > 1) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
  }
  return text;
}

void record_own_write(const OwnWritesHandle& handle, const std::filesystem::path& path) {
  record(handle, path, false, std::chrono::steady_clock::now());
}
void record_own_write_prefix(const OwnWritesHandle& handle, const std::filesystem::path& path) {
  record(handle, path, true, std::chrono::steady_clock::now());
}
void record_own_write_at(const OwnWritesHandle& handle, const std::filesystem::path& path, OwnWriteInstant now) {
  record(handle, path, false, now);
}
void record_own_write_prefix_at(const OwnWritesHandle& handle, const std::filesystem::path& path,
                                OwnWriteInstant now) {
  record(handle, path, true, now);
}

void prune_own_writes(OwnWriteRegistry& registry, OwnWriteInstant now) {
  for (auto* map : {&registry.exact, &registry.prefixes}) {
    std::erase_if(*map, [&](const auto& entry) {
      // The cast drops fractions, so an entry aged 9.9 seconds counts as 9 and stays, while one of
      // 10.0 goes.
      return std::chrono::duration_cast<seconds>(age_of(entry.second, now)).count() >= 10;
    });
  }
}

bool is_recent_own_write(std::optional<OwnWriteInstant> recorded, OwnWriteInstant now) {
  if (!recorded) return false;
  return age_of(*recorded, now) <= std::chrono::milliseconds(2500);
}

bool path_under_prefix(std::string_view prefix_key, std::string_view watch_key) {
  if (watch_key == prefix_key) return true;
  if (watch_key.size() <= prefix_key.size() || !watch_key.starts_with(prefix_key)) return false;
  // The match has to end at a folder boundary: "/a/b" covers "/a/b/c" but not "/a/bc". A prefix
  // that ends in a slash, such as "/", already brings its boundary.
  return (!prefix_key.empty() && prefix_key.back() == '/') || watch_key[prefix_key.size()] == '/';
}

bool is_own_write(const OwnWriteRegistry& registry, std::string_view watch_key,
                  const std::optional<std::string>& canonical_key, OwnWriteInstant now) {
  auto exact_recent = [&](std::string_view key) {
    auto it = registry.exact.find(std::string(key));
    return it != registry.exact.end() && is_recent_own_write(it->second, now);
  };
  if (exact_recent(watch_key)) return true;
  if (canonical_key && exact_recent(*canonical_key)) return true;
  // Prefixes cannot be looked up by key, so they are tried one by one, with stale ones passed over
  // since pruning happens only on recording.
  for (const auto& [prefix, instant] : registry.prefixes) {
    if (!is_recent_own_write(instant, now)) continue;
    if (path_under_prefix(prefix, watch_key)) return true;
    if (canonical_key && path_under_prefix(prefix, *canonical_key)) return true;
  }
  return false;
}

}  // namespace paravonix::app
