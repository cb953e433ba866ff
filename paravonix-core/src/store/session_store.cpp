/*
 * Keeps saved sessions, recent comparisons and folder filter presets in one JSON file inside the
 * workspace. Callers read the store into memory, change it through the functions here, and then
 * save it; the changes themselves never touch the disk. A read that fails for a reason other than
 * a missing file leaves a mark in the store, and saving refuses a store that carries it.
 */
#include "paravonix/core/session_store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/time_text.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::core {

namespace fs = std::filesystem;

SessionStoreData default_session_store() { return SessionStoreData{}; }
AppPreferences default_app_preferences() { return AppPreferences{}; }

fs::path session_store_path(const fs::path& workspace) { return workspace / "sessions.json"; }

// Always returns a usable store. A missing file is the normal first run and gives plain defaults,
// while any other read error gives defaults with read_failure set.
SessionStoreData read_session_store(const fs::path& workspace) {
  const fs::path file = session_store_path(workspace);
  auto bytes = read_regular_file(file);
  if (!bytes) {
    SessionStoreData out = default_session_store();
    if (bytes.error() != ENOENT)
      out.read_failure = CoreError::io_message(std::error_code(bytes.error(), std::system_category()));
    return out;
  }
  auto parsed = json::from_json_text<SessionStoreData>(*bytes);
  if (parsed) return std::move(*parsed);
  // Text that does not parse is copied aside before defaults are returned, since the next save
  // replaces sessions.json. The name carries whole seconds since the epoch, as in
  // sessions.json.corrupt.1700000000.bak, and a second copy within the same second overwrites the
  // first.
  const auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::error_code ec;
  fs::copy_file(file, workspace / fmt::format("sessions.json.corrupt.{}.bak", secs),
                fs::copy_options::overwrite_existing, ec);
  return default_session_store();
}

std::string serialize_session_store(const SessionStoreData& store) { return json::to_json_pretty(store); }

CoreResult<void> save_session_store(const SessionStoreData& store, const fs::path& workspace) {
  // After a failed read the store holds only defaults, and writing them would wipe out data that
  // may still be intact on disk.
  if (store.read_failure)
    return std::unexpected(CoreError::io(fmt::format(fmt::runtime(store_messages::kUnreadableStore), *store.read_failure)));
  std::error_code ec;
  fs::create_directories(workspace, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  const std::string bytes = serialize_session_store(store);
  auto w = atomic_write_private_file(session_store_path(workspace), bytes);
  if (!w) return std::unexpected(CoreError::io(w.error()));
  return {};
}

// A blank id gets a new one, and the returned copy is how the caller learns it and the new time. A
// known id is replaced where it stands; a new session goes to the front.
SavedSession upsert_saved_session(SessionStoreData& store, SavedSession session) {
  if (is_unicode_blank(session.id)) session.id = new_uuid_text();
  session.updatedAt = now_rfc3339_utc();
  auto it = std::find_if(store.sessions.begin(), store.sessions.end(),
                         [&](const SavedSession& s) { return s.id == session.id; });
  if (it != store.sessions.end()) *it = session;
  else store.sessions.insert(store.sessions.begin(), session);
  return session;
}

// With A and B stored, a batch of C, A and D ends as D, C, A, B, with A updated in place.
void upsert_saved_sessions(SessionStoreData& store, std::vector<SavedSession> sessions) {
  // Where each id sits: the first stored session of that id, or a session added earlier in this batch. Added
  // sessions go to the front newest first, as one upsert after another would put them.
  struct Slot {
    bool added;
    std::size_t index;
  };
  std::unordered_map<std::string, Slot> where;
  where.reserve(store.sessions.size() + sessions.size());
  // emplace ignores an id that is already present, so the first of several stored duplicates is
  // the one that gets updated.
  for (std::size_t i = 0; i < store.sessions.size(); ++i) where.emplace(store.sessions[i].id, Slot{false, i});
  std::vector<SavedSession> added;
  const std::string now = now_rfc3339_utc();
  for (auto& session : sessions) {
    if (is_unicode_blank(session.id)) session.id = new_uuid_text();
    session.updatedAt = now;
    // added.size() is the index the session will take if it is pushed next. The map keeps its own
    // copy of the id, so moving the session afterwards is fine. An id repeated within the batch
    // overwrites its earlier entry, so the last one wins.
    auto [it, fresh] = where.try_emplace(session.id, Slot{true, added.size()});
    if (fresh) added.push_back(std::move(session));
    else if (it->second.added) added[it->second.index] = std::move(session);
    else store.sessions[it->second.index] = std::move(session);
  }
  // The slots index added in its unreversed order, so this must wait until the whole batch is
  // placed.
  std::reverse(added.begin(), added.end());
  added.insert(added.end(), std::make_move_iterator(store.sessions.begin()), std::make_move_iterator(store.sessions.end()));
  store.sessions = std::move(added);
}

// Keeps the first occurrence of each trimmed mask, in the given order and with case respected: "
// *.o ", "" and "*.o" become just "*.o".
std::vector<std::string> normalize_mask_list(const std::vector<std::string>& masks) {
  std::vector<std::string> out;
  out.reserve(masks.size());
  for (const auto& m : masks) {
    std::string_view t = trim_unicode_space(m);
    if (t.empty()) continue;
    if (std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.emplace_back(t);
  }
  return out;
}

// Both name checks come before any change, so a rejected preset leaves the store as it was. Names
// match without regard to case or outer white space: saving "logs " replaces "Logs" and takes over
// the new spelling.
CoreResult<std::vector<FolderFilterPreset>> upsert_filter_preset(SessionStoreData& store, FolderFilterPreset preset) {
  std::string name(trim_unicode_space(preset.name));
  if (name.empty()) return std::unexpected(CoreError::invalid_input(std::string(store_messages::kPresetNameEmpty)));
  if (unicode_scalar_count(name) > kMaxPresetNameChars)
    return std::unexpected(CoreError::invalid_input(std::string(store_messages::kPresetNameTooLong)));
  FolderFilterPreset stored;
  stored.name = name;
  stored.includeMasks = normalize_mask_list(preset.includeMasks);
  stored.excludeMasks = normalize_mask_list(preset.excludeMasks);
  stored.updatedAt = now_rfc3339_utc();
  const std::string key = unicode_lower(name);
  auto& list = store.folderFilterPresets;
  auto it = std::find_if(list.begin(), list.end(), [&](const FolderFilterPreset& p) {
    return unicode_lower(trim_unicode_space(p.name)) == key;
  });
  if (it != list.end()) *it = std::move(stored);
  else list.push_back(std::move(stored));
  // Keys once per preset, then a stable sort on them.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(unicode_lower(list[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FolderFilterPreset> sorted;
  sorted.reserve(list.size());
  for (const auto& k : keys) sorted.push_back(std::move(list[k.second]));
  list = std::move(sorted);
  return list;
}

// Removes every session with this id and reports whether there was one.
bool delete_saved_session(SessionStoreData& store, std::string_view id) {
  const auto before = store.sessions.size();
  std::erase_if(store.sessions, [&](const SavedSession& s) { return s.id == id; });
  return store.sessions.size() < before;
}

void record_recent(SessionStoreData& store, SessionKind kind, const std::string& leftPath,
                   const std::string& rightPath, const std::optional<std::string>& basePath) {
  // One blank side is still recorded; only a pair with both sides blank is dropped.
  if (is_unicode_blank(leftPath) && is_unicode_blank(rightPath)) return;
  // Removing the same comparison first moves it to the front instead of listing it twice. It gets
  // a new id, so an id held from before no longer finds it.
  std::erase_if(store.recents, [&](const RecentComparison& r) {
    return r.kind == kind && r.leftPath == leftPath && r.rightPath == rightPath && r.basePath == basePath;
  });
  RecentComparison r;
  r.id = new_uuid_text();
  r.kind = kind;
  r.leftPath = leftPath;
  r.rightPath = rightPath;
  r.basePath = basePath;
  r.openedAt = now_rfc3339_utc();
  store.recents.insert(store.recents.begin(), std::move(r));
  // New entries go in at the front, so cutting the tail drops the oldest.
  if (store.recents.size() > kMaxRecents) store.recents.resize(kMaxRecents);
}

void delete_recent(SessionStoreData& store, std::string_view id) {
  std::erase_if(store.recents, [&](const RecentComparison& r) { return r.id == id; });
}

// Builds its key the same way as upsert_filter_preset, so any spelling that would replace a preset
// also deletes it.
void delete_filter_preset(SessionStoreData& store, std::string_view name) {
  const std::string key = unicode_lower(trim_unicode_space(name));
  std::erase_if(store.folderFilterPresets,
                [&](const FolderFilterPreset& p) { return unicode_lower(trim_unicode_space(p.name)) == key; });
}

std::uint32_t clamp_text_file_mb(std::uint32_t mb) { return std::clamp(mb, kMinTextFileMb, kMaxTextFileMb); }

}  // namespace paravonix::core
